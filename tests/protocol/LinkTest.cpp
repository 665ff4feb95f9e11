// The handshake and the call frames between this 64-bit test process (the
// engine side, for real: named block, named semaphores, the tarrow started
// like the engine starts it) and the 32-bit stand-in tarrow kx_tarrow_peer.
// Every message goes to a log (KESTRIX_MESSAGE_LOG) that the tests read back.
#include "CallFrames.h"
#include "LinkHandshake.h"
#include "TestSupport.h"

#include "MLMessage.h"
#include "MLProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace kx;
using Messages = std::vector<MLLoggedMessage>;

// Polls cond for at most ms; true when it held.
bool waitUntil(const std::function<bool()>& cond, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

const char kCouldNotInitiate[] =
    ")\n(Please make sure that your main host is running with administrative privileges.)";

class Link : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = kxtest::peerProgram("kx_tarrow_peer");
        if (peer_.empty()) GTEST_SKIP() << "tree configured without KESTRIX_PEER_BIN";
        log_ = dir_.file("messages.log");
        kxtest::setEnv(KESTRIX_MESSAGE_LOG_ENV, log_.c_str());
    }
    void TearDown() override {
        // End the peers that still run and wait until they are gone: the next
        // test's link may get the same name (same process, same stack address),
        // and a name stays taken while a peer holds the block.
        for (const auto& l : links_) {
            if (!l->hasBlock() || !l->block().flag(block::TarrowAttached)) continue;
            const auto pid = static_cast<MLProcessId>(l->block().get(block::TarrowProcessId));
            if (!l->block().flag(block::LinkBroken) && mlProcessAlive(pid)) {
                DispatcherCaller d = dispatcherOf(*l);
                d.send(453, 5000);
            }
            EXPECT_TRUE(waitUntil([&] { return !mlProcessAlive(pid); })) << "peer " << pid << " still runs";
        }
    }

    EngineLinkInfo info(const std::string& pluginFile) const {
        EngineLinkInfo i;
        i.pluginPath = dir_.file(pluginFile);
        i.hostProduct = "Kestrix Test Host";
        i.processId = mlCurrentProcessId();
        return i;
    }
    // A link owned by the test, named after its own address as the engine names it.
    EngineLink& newLink() {
        links_.push_back(std::make_unique<EngineLink>());
        return *links_.back();
    }
    // Each test's link object may sit at the last one's address while the last
    // stand-in tarrow still holds its objects: a serial in the top byte keeps
    // the names apart, as the engine does.
    std::string nameOf(const EngineLink& l) const {
        static std::uint64_t serial = 0;
        return formatLinkName(mlCurrentProcessId(), reinterpret_cast<std::uintptr_t>(&l) ^ (++serial << 56));
    }
    // Creates the link's objects and starts the peer; the outcome of the handshake.
    StartOutcome start(EngineLink& l, const EngineLinkInfo& i, bool quietHost = false) {
        EXPECT_TRUE(l.createObjects(nameOf(l), i));
        if (quietHost) l.block().set(block::QuietHost, 1);
        EXPECT_TRUE(l.launch(peer_));
        return l.awaitTarrow(peer_);
    }
    Messages messages() const { return readMessageLog(log_); }
    // The engine's dispatcher calls over the link's block and semaphores.
    static DispatcherCaller dispatcherOf(EngineLink& l) {
        return DispatcherCaller(l.block(), l.semaphore(kSemDispatcherRequest), l.semaphore(kSemDispatcherReply),
                                l.semaphore(kSemParamReply));
    }

    kxtest::TempFolder dir_;
    std::string peer_, log_;
    std::vector<std::unique_ptr<EngineLink>> links_;
};

TEST_F(Link, StartsAndTheTarrowPublishesThePlugin) {
    EngineLink& l = newLink();
    ASSERT_EQ(start(l, info("good.dll")), StartOutcome::Started);
    const PluginBlockView b = l.block();
    EXPECT_EQ(b.text(block::LinkName), l.linkName());
    EXPECT_EQ(b.text(block::VersionText), kVersionText);
    EXPECT_EQ(b.get(block::HostProcessId), static_cast<std::int32_t>(mlCurrentProcessId()));
    EXPECT_EQ(b.get(block::TarrowAttached), 1);
    EXPECT_EQ(b.get(block::PluginLoaded), 1);
    EXPECT_EQ(b.get(block::StartupFinished), 1);
    EXPECT_EQ(b.get(block::LinkBroken), 0);
    EXPECT_EQ(b.get(block::EffectMagic), 0x56737450);
    EXPECT_EQ(b.get(block::NumParams), 3);
    EXPECT_EQ(b.text(block::EffectName), "Peer Synth");
    EXPECT_EQ(b.get(block::BlockSize), 512);
    EXPECT_EQ(b.get(block::MidiInDeltaFrames, 0), block::kFreeQueueEntry);
    EXPECT_EQ(b.get(block::AutomationOpcode, 511), block::kFreeQueueEntry);
    EXPECT_EQ(b.get(block::HostCallbackOpcode), -1);
    const std::uint32_t tarrow = static_cast<std::uint32_t>(b.get(block::TarrowProcessId));
    EXPECT_NE(tarrow, mlCurrentProcessId());
    EXPECT_TRUE(mlProcessAlive(tarrow));
    EXPECT_TRUE(messages().empty());
    // The engine has closed its handles of 14 and 15.
    EXPECT_FALSE(l.semaphore(kSemTarrowAttached).isValid());
    EXPECT_FALSE(l.semaphore(kSemPluginStarted).isValid());

    DispatcherCaller d = dispatcherOf(l);
    ASSERT_TRUE(d.send(453, 5000));
    EXPECT_TRUE(waitUntil([&] { return !mlProcessAlive(tarrow); })) << "the peer ends on the end request";
}

TEST_F(Link, DispatcherCallCarriesIndexAndTheLowBitsOfValue) {
    EngineLink& l = newLink();
    ASSERT_EQ(start(l, info("good.dll")), StartOutcome::Started);
    const PluginBlockView b = l.block();
    DispatcherCaller d = dispatcherOf(l);
    struct Call { std::int32_t index; std::int64_t value; std::int32_t arrives; };
    const Call calls[] = {{4, 7, 7}, {-1, 0x100000007LL, 7}, {0, 0xFFFFFFFFLL, -1}, {9, -2, -2},
                          {3, 0x7FFFFFFF00000000LL, 0}};
    for (const Call& c : calls) {
        ASSERT_TRUE(d.send(2, c.index, c.value, 5000));
        EXPECT_EQ(b.get(block::DispatcherResult), c.arrives) << "value " << c.value;
        EXPECT_EQ(b.get(block::VendorVersionResult), c.index);
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(Link, ParameterCalls) {
    EngineLink& l = newLink();
    ASSERT_EQ(start(l, info("good.dll")), StartOutcome::Started);
    const PluginBlockView b = l.block();
    ParameterCaller p(b, l.semaphore(kSemParamRequest), l.semaphore(kSemParamReply));
    ASSERT_TRUE(p.call(block::kParamSet, 1, 0.75f));
    ASSERT_TRUE(p.call(block::kParamGet, 1, 0.0f));
    EXPECT_EQ(b.get(block::ParamValue), 0.75f);
    std::string text;
    ASSERT_TRUE(p.call(block::kParamName, 2, 0.0f, &text));
    EXPECT_EQ(text, "Param2");
    ASSERT_TRUE(p.call(block::kParamLabel, 2, 0.0f, &text));
    EXPECT_EQ(text, "dB");
    ASSERT_TRUE(p.call(block::kParamDisplay, 0, 0.0f, &text));
    EXPECT_EQ(text, "Display0");
    b.setText(block::ProgramNameIndexed, "stale");
    ASSERT_TRUE(p.call(block::kParamProgramNameIndexed, 1, 0.0f));
    EXPECT_EQ(b.text(block::ProgramNameIndexed), "Program1");
    EXPECT_EQ(b.get(block::ParamBoolResult), 1);
    EXPECT_EQ(b.get(block::ParamKind), block::kParamIdle);
}

// The engine's side of the host-callback frame, as HostCallbackThread serves it.
class HostCallbackServer {
public:
    explicit HostCallbackServer(EngineLink& l) : link_(l), thread_([this] { run(); }) {}
    ~HostCallbackServer() {
        stop_ = true;
        link_.semaphore(kSemHostCallbackRequest).release();
        thread_.join();
    }
    std::atomic<int> calls{0};
    std::atomic<std::int32_t> opcode{0}, index{0}, value{0};
    std::atomic<float> opt{0.0f};

private:
    void run() {
        const PluginBlockView b = link_.block();
        for (;;) {
            if (link_.semaphore(kSemHostCallbackRequest).wait(kWaitForever) != MLSemaphore::Signalled || stop_) return;
            opcode = b.get(block::HostCallbackOpcode);
            index = b.get(block::HostCallbackIndex);
            value = b.get(block::HostCallbackValue);
            opt = b.get(block::HostCallbackOpt);
            b.set(block::HostCallbackResult, 2400 + index);
            b.set(block::HostCallbackReplySequence, b.get(block::HostCallbackSequence));
            ++calls;
            link_.semaphore(kSemHostCallbackReply).release();
        }
    }
    EngineLink& link_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Link, TarrowForwardsHostCallbacksWithArgumentsAndQueued) {
    EngineLink& l = newLink();
    ASSERT_EQ(start(l, info("good.dll")), StartOutcome::Started);
    const PluginBlockView b = l.block();
    DispatcherCaller d = dispatcherOf(l);
    {
        HostCallbackServer host(l);
        ASSERT_TRUE(d.send(1002, 10000));
        EXPECT_EQ(host.opcode, 1);
        EXPECT_EQ(host.index, 5);
        EXPECT_EQ(host.value, 9) << "the value travels as its low 32 bits";
        EXPECT_EQ(host.opt, 0.5f);
        EXPECT_EQ(b.get(block::DispatcherResult), 2405);
        EXPECT_EQ(b.get(block::DispatcherBoolResult), 1);
        ASSERT_TRUE(d.send(1003, 10000));
        EXPECT_EQ(host.opcode, 42);
        EXPECT_EQ(b.get(block::DispatcherBoolResult), 1);
        EXPECT_EQ(host.calls, 2);
    }
    // Nobody serves host callbacks now: the tarrow's forward gives up after its time-out.
    ASSERT_TRUE(d.send(1003, 10000));
    EXPECT_EQ(b.get(block::DispatcherBoolResult), 0);
}

TEST_F(Link, TimeOutWhileTheTarrowLivesShowsTheMessageAndTheNextCallGetsItsOwnReply) {
    EngineLink& l = newLink();
    ASSERT_EQ(start(l, info("good.dll")), StartOutcome::Started);
    const PluginBlockView b = l.block();
    DispatcherCaller d = dispatcherOf(l);
    d.setUniqueId(1234);
    EXPECT_FALSE(d.send(53, 0, 1500, 100));
    EXPECT_EQ(messages(), (Messages{{"Kestrix", "\nDispatcher opcode 53 failed (Peer Synth/1234)."}}));
    EXPECT_EQ(b.get(block::LinkBroken), 0);
    ASSERT_TRUE(waitUntil([&] { return b.get(block::LastDispatcherOpcode) == 53; })) << "late answer";
    // The late answer of the first call is not taken for the answer of this one.
    ASSERT_TRUE(d.send(2, 0, 21, 5000));
    EXPECT_EQ(b.get(block::DispatcherResult), 21);

    // The silent form shows nothing.
    EXPECT_FALSE(d.sendSilent(53, 0, 1500, 100));
    EXPECT_EQ(messages().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return b.get(block::LastDispatcherOpcode) == 53; }));
}

TEST_F(Link, DeadTarrowIsFoundSilentlyAndLaterCallsDoNotWait) {
    EngineLink& l = newLink();
    ASSERT_EQ(start(l, info("good.dll")), StartOutcome::Started);
    const PluginBlockView b = l.block();
    const std::uint32_t tarrow = static_cast<std::uint32_t>(b.get(block::TarrowProcessId));
    DispatcherCaller d = dispatcherOf(l);
    ParameterCaller p(b, l.semaphore(kSemParamRequest), l.semaphore(kSemParamReply));
    ASSERT_TRUE(d.send(2, 0, 1, 5000));
    ASSERT_TRUE(waitUntil([&] { return b.get(block::LastDispatcherOpcode) == 2; }));
    // The peer dies inside the call; the wait times out, the crash check finds it gone.
    // (Under Wine a process may look alive for a moment after its end; the time-out
    // covers that.)
    EXPECT_FALSE(d.send(1001, 0, 0, 2000));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(b.get(block::LinkBroken), 1);
    EXPECT_EQ(lastDeadTarrowProcessId(), tarrow);
    // Semaphores 1 and 5 were released for any other waiter.
    EXPECT_EQ(l.semaphore(kSemDispatcherReply).wait(0), MLSemaphore::Signalled);
    EXPECT_EQ(l.semaphore(kSemParamReply).wait(0), MLSemaphore::Signalled);
    // Later calls return at once: with no time-out they would otherwise block.
    EXPECT_FALSE(d.send(2, 0, 1, kWaitForever));
    EXPECT_FALSE(d.sendSilent(53, kWaitForever));
    EXPECT_FALSE(p.call(block::kParamGet, 0, 0.0f));
    EXPECT_EQ(l.semaphore(kSemDispatcherRequest).wait(0), MLSemaphore::TimedOut) << "nothing was signalled";
    EXPECT_EQ(l.semaphore(kSemParamRequest).wait(0), MLSemaphore::TimedOut);
    EXPECT_TRUE(messages().empty());
}

TEST_F(Link, NoCallIsSentBeforeThePluginIsLoaded) {
    EngineLink& l = newLink();
    ASSERT_TRUE(l.createObjects(nameOf(l), info("good.dll")));
    DispatcherCaller d = dispatcherOf(l);
    EXPECT_FALSE(d.send(2, 0, 1, kWaitForever));
    EXPECT_EQ(l.semaphore(kSemDispatcherRequest).wait(0), MLSemaphore::TimedOut);
}

TEST_F(Link, PluginThatFailsToLoad) {
    EngineLink& l = newLink();
    const EngineLinkInfo i = info("fail.dll");
    EXPECT_EQ(start(l, i), StartOutcome::PluginFailed);
    EXPECT_EQ(messages(), (Messages{{"Kestrix", "Could not load the plugin. (" + i.pluginPath + ")"}}));
    EXPECT_EQ(l.block().get(block::LinkBroken), 1);
    EXPECT_EQ(l.block().get(block::StartupFinished), 1);
}

TEST_F(Link, PluginThatFailsToLoadInAQuietHostShowsNothing) {
    EngineLink& l = newLink();
    EXPECT_EQ(start(l, info("fail.dll"), true), StartOutcome::PluginFailed);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(l.block().get(block::LinkBroken), 1);
}

TEST_F(Link, NotBridgeableDllShowsNothing) {
    EngineLink& l = newLink();
    EXPECT_EQ(start(l, info("bootstrap.dll")), StartOutcome::NotBridgeable);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(l.block().get(block::LinkBroken), 1);
}

TEST_F(Link, VersionMismatchWarnsWithBothVersionsAndTheLinkWorks) {
    EngineLink& l = newLink();
    EngineLinkInfo i = info("good.dll");
    i.versionText = "Kestrix 1.60";
    ASSERT_EQ(start(l, i), StartOutcome::Started);
    EXPECT_EQ(messages(), (Messages{{"tarrow warning",
                                     "\nVersion mismatch!\nTarrow: Kestrix 1.75d3 \nProxy: Kestrix 1.60 \nPlease reinstall Kestrix!"}}));
    DispatcherCaller d = dispatcherOf(l);
    ASSERT_TRUE(d.send(2, 0, 99, 5000));
    EXPECT_EQ(l.block().get(block::DispatcherResult), 99);
}

TEST_F(Link, TwoLinksAtOnceHaveTheirOwnNamesSemaphoresAndTarrows) {
    EngineLink& a = newLink();
    EngineLink& b = newLink();
    const std::string na = nameOf(a), nb = nameOf(b);
    ASSERT_NE(na, nb);
    std::set<std::string> names;
    for (int i = 0; i < kLinkSemaphoreCount; ++i) {
        names.insert(linkSemaphoreName(i, na));
        names.insert(linkSemaphoreName(i, nb));
    }
    EXPECT_EQ(names.size(), 34u) << "the two sets of semaphores are disjoint";

    ASSERT_TRUE(a.createObjects(na, info("good.dll")));
    ASSERT_TRUE(b.createObjects(nb, info("good.dll")));
    ASSERT_TRUE(a.launch(peer_));
    ASSERT_TRUE(b.launch(peer_));
    ASSERT_EQ(a.awaitTarrow(peer_), StartOutcome::Started);
    ASSERT_EQ(b.awaitTarrow(peer_), StartOutcome::Started);
    EXPECT_NE(a.block().get(block::TarrowProcessId), b.block().get(block::TarrowProcessId));
    DispatcherCaller da = dispatcherOf(a);
    DispatcherCaller db = dispatcherOf(b);
    ASSERT_TRUE(da.send(2, 0, 111, 5000));
    ASSERT_TRUE(db.send(2, 0, 222, 5000));
    EXPECT_EQ(a.block().get(block::DispatcherResult), 111);
    EXPECT_EQ(b.block().get(block::DispatcherResult), 222);
    EXPECT_TRUE(messages().empty());
}

TEST_F(Link, BlockNameInUseIsReported) {
    EngineLink& a = newLink();
    EngineLink& b = newLink();
    const std::string name = nameOf(a);
    ASSERT_TRUE(a.createObjects(name, info("good.dll")));
    EXPECT_FALSE(b.createObjects(name, info("good.dll")));
    EXPECT_FALSE(b.hasBlock());
    const Messages m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), (MLLoggedMessage{"Kestrix", "Error creating shared buffer"}));
}

TEST_F(Link, TarrowGivenAnUnknownLinkNameCannotAttach) {
    // A name of the right shape that names no block, and a hostile overlong one.
    EXPECT_EQ(kxtest::runProcess({peer_, formatLinkName(1, 0xDEAD0000)}, 30000), 1);
    EXPECT_EQ(kxtest::runProcess({peer_, std::string(300, '7')}, 30000), 1);
    EXPECT_EQ(messages(), (Messages{{"tarrow", "Failed to open data structures"},
                                    {"tarrow", "Failed to open data structures"}}));
    // The engine of such a link waits for the attach, then gives up.
    EngineLink& l = newLink();
    ASSERT_TRUE(l.createObjects(nameOf(l), info("good.dll")));
    EXPECT_EQ(l.awaitTarrow(peer_, 500), StartOutcome::NoTarrow);
    const Messages m = messages();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[2], (MLLoggedMessage{"Kestrix 1.75d3", "Failed to wait for tarrow initialization"}));
    EXPECT_EQ(m[3], (MLLoggedMessage{"Kestrix", "Could not initiate the tarrow. \n(" + peer_ + kCouldNotInitiate}));
    EXPECT_EQ(l.block().get(block::LinkBroken), 1);
}

TEST_F(Link, BlockWithoutPluginPathIsGivenUpWithoutTheLongWait) {
    EngineLink& l = newLink();
    EngineLinkInfo i = info("good.dll");
    i.pluginPath.clear();
    ASSERT_TRUE(l.createObjects(nameOf(l), i));
    ASSERT_TRUE(l.launch(peer_));
    // Had the tarrow left itself attached, this would wait for the start-up
    // until the test's time limit.
    EXPECT_EQ(l.awaitTarrow(peer_, kAttachTimeoutMs, kWaitForever), StartOutcome::NoTarrow);
    EXPECT_EQ(messages(), (Messages{{"tarrow", "Plugin path is invalid!"},
                                    {"Kestrix 1.75d3", "Failed to wait for tarrow initialization"},
                                    {"Kestrix", "Could not initiate the tarrow. \n(" + peer_ + kCouldNotInitiate}}));
}

TEST_F(Link, SemaphoreThatCannotBeOpenedIsReportedAndTheLinkGoesOn) {
    EngineLink& l = newLink();
    ASSERT_TRUE(l.createObjects(nameOf(l), info("good.dll")));
    l.semaphore(kSemSpare16).close();  // its name goes with the engine's only handle
    ASSERT_TRUE(l.launch(peer_));
    ASSERT_EQ(l.awaitTarrow(peer_), StartOutcome::Started);
    const Messages m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].first, "Kestrix 1.75d3");
    const std::string prefix = "ERROR! Failed to open " + linkSemaphoreName(kSemSpare16, l.linkName()) + " error: ";
    EXPECT_EQ(m[0].second.substr(0, prefix.size()), prefix);
    DispatcherCaller d = dispatcherOf(l);
    ASSERT_TRUE(d.send(2, 0, 5, 5000));
    EXPECT_EQ(l.block().get(block::DispatcherResult), 5);
}

TEST_F(Link, TarrowThatNeverStartsCostsTheAttachWaitAndIsReported) {
    EngineLink& l = newLink();
    ASSERT_TRUE(l.createObjects(nameOf(l), info("good.dll")));
    const std::string missing = dir_.file("no_such_tarrow.exe");
    EXPECT_FALSE(l.launch(missing));
    EXPECT_EQ(l.block().get(block::LinkBroken), 1);
    EXPECT_EQ(l.awaitTarrow(missing), StartOutcome::NoTarrow);  // the full 10 s wait
    EXPECT_EQ(messages(), (Messages{{"Kestrix 1.75d3", "Failed to wait for tarrow initialization"},
                                    {"Kestrix", "Could not initiate the tarrow. \n(" + missing + kCouldNotInitiate}}));
}

}  // namespace
