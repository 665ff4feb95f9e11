// RESTART_AFTER_CRASH: a plug-in whose process ended is started again while
// the host goes on, and put back where the host had left it: its state (a
// chunk and the parameters set after it), its audio, its open editor. At most
// three restarts per instance in 60 s.
//
// The host here processes on its own thread without pause; no block waits
// for the restart (the longest block during a restart is measured in bench/,
// not asserted here).
#include "Bundle.h"
#include "EditorHost.h"
#include "KxStateChunk.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "TestHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using namespace vst;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds the waits a fault would make endless (a restart takes about a second).
constexpr int kRestartWaitMs = 60000;
constexpr int kFrames = 64;
constexpr float kInput = 0.25f;

// The bridge's log goes to a scratch file for the life of the object.
class ScratchLog {
public:
    ScratchLog() : path_(tempPath("kx-restart", ".log")) { setEnv(KESTRIX_LOG_ENV, path_.c_str()); }
    ~ScratchLog() {
        setEnv(KESTRIX_LOG_ENV, nullptr);
        removeFile(path_);
        removeFile(path_ + ".1");
    }
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
    int count(const std::string& part) const {
        const std::string t = text();
        int n = 0;
        for (std::size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) ++n;
        return n;
    }

private:
    std::string path_;
};

enum class BlockKind { Processed, Bypassed, Other };

// One block of constant input: processed (input times gain), passed through
// (bypassed) or anything else.
BlockKind processOne(TestHost& host, float gain) {
    float inL[kFrames], inR[kFrames], outL[kFrames], outR[kFrames];
    for (int i = 0; i < kFrames; ++i) {
        inL[i] = inR[i] = kInput;
        outL[i] = outR[i] = -1.0f;
    }
    float* in[] = {inL, inR};
    float* out[] = {outL, outR};
    host.process(ProcessCall::Replacing, reinterpret_cast<void**>(in), reinterpret_cast<void**>(out), kFrames);
    auto all = [&](float v) {
        for (int i = 0; i < kFrames; ++i)
            if (outL[i] != v || outR[i] != v) return false;
        return true;
    };
    if (all(kInput * gain)) return BlockKind::Processed;
    if (all(kInput)) return BlockKind::Bypassed;
    return BlockKind::Other;
}

// Processes blocks until one is of the kind asked for; false when none came
// within the bound. Counts the blocks that were neither.
bool processUntil(TestHost& host, float gain, BlockKind wanted, int* others) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kRestartWaitMs);
    while (Clock::now() < end) {
        const BlockKind kind = processOne(host, gain);
        if (kind == wanted) return true;
        if (kind == BlockKind::Other) ++*others;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The records of one plug-in that start with `start`.
std::size_t countRecords(const PluginRecords& records, const std::string& plugin, const std::string& start) {
    const std::string prefix = plugin + " ";
    std::size_t n = 0;
    for (const std::string& line : records.lines())
        n += line.compare(0, prefix.size(), prefix) == 0 && line.compare(prefix.size(), start.size(), start) == 0;
    return n;
}

// Asks kx_state to crash in its next block; whether it took the request.
bool crashRequest(TestHost& host) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s", kStateCrashInNextBlock);
    return host.dispatch(effCanDo, 0, 0, text) == 1;
}

// Once the hosts have closed their plug-ins: every tarrow ended (the
// crashed ones and the restarted ones), and no named object of a link of
// this process is left, also of the links that restarts replaced.
void expectNothingLeft(const PluginRecords& records) {
    for (unsigned pid : records.loadPids()) EXPECT_TRUE(waitForProcessEnd(pid, kRestartWaitMs)) << "tarrow " << pid;
    EXPECT_EQ(namedObjectsContaining(std::to_string(mlCurrentProcessId())), std::vector<std::string>());
}

bool linkBroken(TestHost& host) { return host.dispatch(effVendorSpecific, 654987, 998723, nullptr, 0.5f) == 1; }

std::vector<float> floatsOf(const std::vector<unsigned char>& chunk, int* program) {
    std::vector<float> values;
    if (chunk.size() < 24 || getU32(chunk.data()) != kStateMagic) return values;
    *program = static_cast<int>(getU32(chunk.data() + 16));
    const std::size_t count = getU32(chunk.data() + 20);
    for (std::size_t i = 0; i < count && 24 + 4 * i + 4 <= chunk.size(); ++i) {
        const std::uint32_t bits = getU32(chunk.data() + 24 + 4 * i);
        float v;
        std::memcpy(&v, &bits, 4);
        values.push_back(v);
    }
    return values;
}

// A kx_state host with restarts on (and more settings), resumed and
// processing, whose plug-in has a bank (program 1) set by chunk and then two
// parameters of program 1 changed, parameter 0 last to `gain`. expected: the
// bank the plug-in holds now.
struct StatefulHost {
    Bundle bundle{"kx_state"};
    TestHost host;
    std::vector<float> expected;
    float gain = 0.0f;

    bool start(const std::string& settings = "", float lastGain = 0.75f) {
        if (!bundle.ok() || !writeText(bundle.path("Z4.Kestrix"), "RESTART_AFTER_CRASH 1\n" + settings)) return false;
        std::string error;
        if (!host.load(bundle.proxy(), &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        host.open();
        host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        host.dispatch(effSetBlockSize, 0, kFrames);
        const int count = kStateNumParams * kStateNumPrograms;
        std::vector<float> bank(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) bank[static_cast<std::size_t>(i)] = 0.05f * static_cast<float>(i + 3);
        if (host.setChunk(makeStateChunk(4096, false, 1, bank.data(), count), false) != 1) return false;
        host.setParameter(0, 0.5f);
        host.setParameter(3, 0.125f);
        host.setParameter(0, lastGain);  // the last value of a parameter counts
        bank[kStateNumParams + 0] = lastGain;
        bank[kStateNumParams + 3] = 0.125f;
        expected = bank;
        gain = lastGain;
        host.resume();
        return true;
    }

    // The plug-in crashes in its next block; the host's blocks pass the
    // input through until the restarted plug-in processes them again.
    // Whether both happened; others counts blocks that were neither.
    bool crashAndComeBack(int* others) {
        if (!crashRequest(host)) return false;
        return processUntil(host, gain, BlockKind::Bypassed, others) &&
               processUntil(host, gain, BlockKind::Processed, others);
    }
};

}  // namespace

// Crashed mid-stream, the plug-in comes back with the state the host had set
// (chunk, then parameters), processes audio again by its formula, and the log
// names what was restored.
TEST(Restart, StateAndAudioComeBackAfterACrashMidStream) {
    ScratchLog log;
    PluginRecords records;
    StatefulHost h;
    ASSERT_TRUE(h.start());
    int others = 0;
    ASSERT_TRUE(processUntil(h.host, h.gain, BlockKind::Processed, &others)) << "the plug-in never processed";
    ASSERT_TRUE(h.crashAndComeBack(&others)) << "no restart brought the audio back";
    EXPECT_EQ(others, 0) << "blocks that were neither processed nor passed through";
    EXPECT_FALSE(linkBroken(h.host));
    EXPECT_EQ(records.loadPids().size(), 2u) << "the plug-in was not loaded a second time";

    int program = -1;
    const std::vector<float> state = floatsOf(h.host.getChunk(false), &program);
    EXPECT_EQ(program, 1);
    EXPECT_EQ(state, h.expected) << "the restored bank differs from what the host had set";
    EXPECT_TRUE(log.has("restarted")) << log.text();
    EXPECT_TRUE(log.has("chunk of 4096 bytes")) << log.text();
    EXPECT_TRUE(log.has("2 parameters")) << log.text();
}

// Three crashes within a minute are each restarted; the fourth is not: the
// link stays broken and passes audio through, and the log says why.
TEST(Restart, FourthCrashWithinAMinuteIsNotRestarted) {
    ScratchLog log;
    PluginRecords records;
    StatefulHost h;
    ASSERT_TRUE(h.start());
    int others = 0;
    ASSERT_TRUE(processUntil(h.host, h.gain, BlockKind::Processed, &others));
    for (int crash = 1; crash <= 3; ++crash)
        ASSERT_TRUE(h.crashAndComeBack(&others)) << "crash " << crash << " was not restarted";
    ASSERT_TRUE(crashRequest(h.host));
    ASSERT_TRUE(processUntil(h.host, h.gain, BlockKind::Bypassed, &others));
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kRestartWaitMs);
    while (!log.has("not restarted") && Clock::now() < end) {
        processOne(h.host, h.gain);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(log.has("not restarted")) << log.text();
    EXPECT_TRUE(linkBroken(h.host));
    EXPECT_EQ(processOne(h.host, h.gain), BlockKind::Bypassed);
    EXPECT_EQ(records.loadPids().size(), 4u);
    EXPECT_EQ(log.count("restarted ("), 3) << log.text();
    EXPECT_EQ(others, 0);
    h.host.close();
    expectNothingLeft(records);
}

// Two plug-ins share one tarrow (a share group); one of them crashes, which
// ends both: both are restarted, again in one tarrow, each with its own state.
TEST(Restart, SharedTarrowGroupComesBackWhole) {
    ScratchLog log;
    PluginRecords records;
    const std::string group = "RUN_IN_EXISTING_TARROW 1\nRUN_IN_SAME_TARROW_GROUP 41\n";
    StatefulHost a, b;
    ASSERT_TRUE(a.start(group, 0.75f));
    ASSERT_TRUE(b.start(group, 0.5f));
    const std::vector<unsigned> first = records.loadPids();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(first[0], first[1]) << "the two plug-ins do not share a tarrow";
    int others = 0;
    ASSERT_TRUE(processUntil(a.host, a.gain, BlockKind::Processed, &others));
    ASSERT_TRUE(processUntil(b.host, b.gain, BlockKind::Processed, &others));
    ASSERT_TRUE(a.crashAndComeBack(&others)) << "the crashed plug-in was not restarted\n" << log.text();
    ASSERT_TRUE(processUntil(b.host, b.gain, BlockKind::Processed, &others)) << "its partner was not restarted\n"
                                                                               << log.text();
    EXPECT_EQ(others, 0);
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 4u);
    EXPECT_EQ(pids[2], pids[3]) << "the restarted plug-ins do not share a tarrow";
    EXPECT_NE(pids[2], first[0]);
    for (StatefulHost* h : {&a, &b}) {
        int program = -1;
        EXPECT_EQ(floatsOf(h->host.getChunk(false), &program), h->expected);
        EXPECT_EQ(program, 1);
    }
    EXPECT_EQ(log.count("restarted ("), 2) << log.text();
    a.host.close();
    b.host.close();
    expectNothingLeft(records);
}

// Without the setting a crashed plug-in stays gone (the link is broken).
TEST(Restart, OffByDefault) {
    Bundle bundle("kx_state");
    PluginRecords records;
    TestHost host;
    std::string error;
    ASSERT_TRUE(bundle.ok() && host.load(bundle.proxy(), &error)) << error;
    host.open();
    host.setParameter(0, 0.5f);
    host.resume();
    int others = 0;
    ASSERT_TRUE(processUntil(host, 0.5f, BlockKind::Processed, &others));
    ASSERT_TRUE(crashRequest(host));
    ASSERT_TRUE(processUntil(host, 0.5f, BlockKind::Bypassed, &others));
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(waitForProcessEnd(pids[0], kRestartWaitMs));
    // The link is marked broken by the block that found the tarrow gone; no
    // second load follows it.
    EXPECT_TRUE(linkBroken(host));
    EXPECT_EQ(records.loadPids().size(), 1u);
}

// An editor open when the plug-in's process ended is open again afterwards,
// in the host's window, in both integrated modes.
struct EditorCase {
    const char* name;
    const char* settings;
};

class RestartWithEditor : public ::testing::TestWithParam<EditorCase> {};

TEST_P(RestartWithEditor, OpenEditorIsBackInTheHostWindow) {
    ScratchLog log;
    EditorHost e("kx_editor", std::string(GetParam().settings) + "RESTART_AFTER_CRASH 1\n");
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    ASSERT_TRUE(e.idleUntil([&] { return e.tarrowWindow() != 0; })) << "the editor never showed";
    ASSERT_TRUE(e.idleUntil([&] { return countRecords(e.records(), "kx_editor", "editor painted") >= 1; }));
    const std::vector<unsigned> pids = e.records().loadPids();
    ASSERT_EQ(pids.size(), 1u);
    const std::size_t painted = countRecords(e.records(), "kx_editor", "editor painted");
    ASSERT_TRUE(killProcess(pids.back()));
    ASSERT_TRUE(waitForProcessEnd(pids.back(), kWaitMs));
    // The new plug-in opens its editor and paints it, in a window below the
    // host's (window ids of an ended X client may come back: not compared).
    EXPECT_TRUE(e.idleUntil(
        [&] {
            return e.records().loadPids().size() == 2 && countRecords(e.records(), "kx_editor", "editor open") == 2 &&
                   countRecords(e.records(), "kx_editor", "editor painted") > painted && e.tarrowWindow() != 0;
        },
        kRestartWaitMs))
        << "no editor of the restarted plug-in in the host's window (loads: " << e.records().loadPids().size()
        << ", editor opens: " << countRecords(e.records(), "kx_editor", "editor open") << ")";
    EXPECT_TRUE(log.has("the editor opened again")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Modes, RestartWithEditor,
                         ::testing::Values(EditorCase{"Legacy", "LEGACY_INTEGRATED_MODE=1\n"},
                                           EditorCase{"Intermediate", "LEGACY_INTEGRATED_MODE=0\n"}),
                         [](const ::testing::TestParamInfo<EditorCase>& info) { return std::string(info.param.name); });
