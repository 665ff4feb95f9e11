// A plug-in that misbehaves towards the bridge (kx_hostile): whatever it
// makes the tarrow write into the shared block, the host's process and the
// machine's other processes come to no harm.
#include "Bundle.h"
#include "LinkHandshake.h"
#include "MLProcess.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using namespace vst;

namespace {

std::vector<unsigned char> command(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

// Two channels as a host holds them, with guard entries behind each pointer
// array: a bridge that reads or writes past the host's channels touches the
// guard's memory.
struct HostChannels {
    static const int kFrames = 64, kGuards = 62;
    std::vector<float> samples = std::vector<float>(2 * kFrames, 0.25f);
    std::vector<float> outSamples = std::vector<float>(2 * kFrames, 0.0f);
    std::vector<float> guard = std::vector<float>(kFrames, 7.0f);
    float* in[2 + kGuards];
    float* out[2 + kGuards];
    HostChannels() {
        for (int c = 0; c < 2 + kGuards; ++c) {
            in[c] = c < 2 ? &samples[static_cast<size_t>(c) * kFrames] : guard.data();
            out[c] = c < 2 ? &outSamples[static_cast<size_t>(c) * kFrames] : guard.data();
        }
    }
    bool guardIntact() const {
        for (float g : guard)
            if (g != 7.0f) return false;
        return true;
    }
};

}  // namespace

// The plug-in reports 64 channels after the host resumed it with 2 and never
// says so (no I/O change): the host is shown its 2 still, and blocks,
// processed or bypassed, touch the host's two, also after a suspend and a
// resume (a sample-rate change does that).
TEST(HostilePlugin, ChannelCountsTheHostWasNotToldOfAreNeverTouched) {
    PluginRecords records;
    Bundle bundle("kx_hostile");
    ASSERT_TRUE(bundle.ok());
    TestHost host;
    std::string error;
    ASSERT_TRUE(host.load(bundle.proxy(), &error)) << error;
    host.open();
    host.resume();
    ASSERT_EQ(host.setChunk(command("channels 64"), false), 1);
    // The next start-process brings the plug-in's count into the block's mirror.
    host.dispatch(effStartProcess);
    EXPECT_EQ(host.effect()->numInputs, 2);
    EXPECT_EQ(host.effect()->numOutputs, 2);

    for (int round = 0; round < 2; ++round) {
        HostChannels processed;
        host.process(ProcessCall::Replacing, reinterpret_cast<void**>(processed.in),
                     reinterpret_cast<void**>(processed.out), HostChannels::kFrames);
        EXPECT_TRUE(processed.guardIntact()) << "round " << round;
        EXPECT_EQ(processed.outSamples[0], 0.25f) << "the block did not pass through the plug-in";
        EXPECT_EQ(processed.outSamples[HostChannels::kFrames], 0.25f);
        // Suspended and resumed: the counts the host relies on are still its 2.
        host.suspend();
        host.resume();
        EXPECT_EQ(host.effect()->numInputs, 2);
        EXPECT_EQ(host.effect()->numOutputs, 2);
    }

    // Bypassed blocks: the tarrow is gone.
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(killProcess(pids[0]));
    ASSERT_TRUE(waitForProcessEnd(pids[0], 10000));
    for (ProcessCall call : {ProcessCall::Replacing, ProcessCall::Accumulating}) {
        HostChannels bypassed;
        host.process(call, reinterpret_cast<void**>(bypassed.in), reinterpret_cast<void**>(bypassed.out),
                     HostChannels::kFrames);
        EXPECT_TRUE(bypassed.guardIntact());
        EXPECT_EQ(bypassed.outSamples[HostChannels::kFrames], 0.25f) << "not bypassed";
    }
}

// A process id written into the block never names a process to end: dirty
// close ends the tarrow the engine launched, and the process the block names
// lives on.
TEST(HostilePlugin, AProcessIdInTheBlockIsNeverSignalled) {
    ChildProcess bystander;  // started before the plug-in records, which it would join
    ASSERT_TRUE(bystander.start({binDir() + programFile("kxhost"), "hold", binDir() + pluginFile("kx_effect"), "60"}));
    PluginRecords records;
    Bundle bundle("kx_hostile");
    ASSERT_TRUE(bundle.ok());
    ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), "DIRTY_CLOSE=1\n"));
    {
        TestHost host;
        std::string error;
        ASSERT_TRUE(host.load(bundle.proxy(), &error)) << error;
        host.open();
        ASSERT_EQ(host.setChunk(command("pid " + std::to_string(bystander.pid())), false), 1);
    }
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(waitForProcessEnd(pids[0], 5000)) << "the launched tarrow was not ended";
    EXPECT_TRUE(mlProcessAlive(bystander.pid())) << "the process named in the block was ended";
    EXPECT_EQ(bystander.wait(0), kTimedOut) << "the process named in the block ended";
    bystander.kill();
}

// A link semaphore the tarrow cannot open fails every wait on it at once: the
// thread serving it gives the link up as broken instead of running its last
// request again and again.
TEST(BrokenLink, ASemaphoreTheTarrowCannotOpenBreaksTheLinkInsteadOfSpinning) {
    MessageCapture messages;
    Bundle bundle("kx_effect");
    ASSERT_TRUE(bundle.ok());
    kx::EngineLink link;
    kx::EngineLinkInfo info;
    info.pluginPath = bundle.path("Z4_x64.dat");
    info.hostProduct = "Kestrix Test Host";
    info.processId = mlCurrentProcessId();
    ASSERT_TRUE(link.createObjects(kx::formatLinkName(mlCurrentProcessId(), reinterpret_cast<std::uintptr_t>(&link)), info));
    link.semaphore(kx::kSemDispatcherRequest).close();  // its name goes with the only handle
    ASSERT_TRUE(link.launch(bundle.path("Z4_core.exe")));
    ASSERT_EQ(link.awaitTarrow(bundle.path("Z4_core.exe")), kx::StartOutcome::Started);
    bool broken = false;
    for (int i = 0; i < 500 && !broken; ++i) {
        broken = link.block().get(kx::block::LinkBroken) == 1;
        if (!broken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(broken) << "the tarrow's dispatcher thread did not give the link up";
    const std::vector<MLLoggedMessage> m = messages.messages();
    ASSERT_EQ(m.size(), 1u);
    const std::string prefix = "ERROR! Failed to open " + kx::linkSemaphoreName(kx::kSemDispatcherRequest, link.linkName());
    EXPECT_EQ(m[0].second.substr(0, prefix.size()), prefix);
    const std::uint32_t tarrow = link.launchedTarrow().id();
    ASSERT_TRUE(killProcess(tarrow));
    EXPECT_TRUE(waitForProcessEnd(tarrow, 10000));
}
