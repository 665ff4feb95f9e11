// Audio and MIDI through the bridge: the host hears exactly what the 32-bit
// plug-in computes in a 32-bit host of its own, block by block, and a late or
// dead tarrow costs at most one bounded wait per block.
#include "AudioExchange.h"
#include "AudioFile.h"
#include "Bundle.h"
#include "LateBlockLog.h"
#include "MLFpControl.h"
#include "MLProcess.h"
#include "MLThread.h"
#include "Render.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <chrono>
#include <thread>

using namespace kxhost;
using namespace kxtest;
using namespace vst;

namespace {

// The same render by the 32-bit test host with the plug-in loaded in its own
// process: the reference the bridge must match bit for bit.
Audio referenceRender(const std::string& plugin, const std::vector<std::string>& options, int32 block,
                      std::vector<std::string>* midi = nullptr) {
    const std::string wav = tempPath("kx-reference", ".wav"), midiFile = tempPath("kx-reference", ".txt");
    std::vector<std::string> argv = {peerBinDir() + programFile("kxhost"), "--block", std::to_string(block),
                                     "render", peerBinDir() + pluginFile(plugin), wav, "--midi-out", midiFile};
    argv.insert(argv.end(), options.begin(), options.end());
    Audio audio;
    std::string error;
    EXPECT_EQ(runProcess(argv, 60000), 0);
    EXPECT_TRUE(readAudioFile(wav, &audio, 0, 44100, &error)) << error;
    if (midi) *midi = readLines(midiFile);
    removeFile(wav);
    removeFile(midiFile);
    return audio;
}

void expectSameSamples(const Audio& bridged, const Audio& reference) {
    ASSERT_EQ(bridged.channels.size(), reference.channels.size());
    for (size_t c = 0; c < bridged.channels.size(); ++c) {
        ASSERT_EQ(bridged.channels[c].size(), reference.channels[c].size());
        for (size_t i = 0; i < bridged.channels[c].size(); ++i)
            ASSERT_EQ(static_cast<float>(bridged.channels[c][i]), static_cast<float>(reference.channels[c][i]))
                << "channel " << c << " frame " << i;
    }
}

bool audible(const Audio& a) {
    for (const auto& ch : a.channels)
        for (double v : ch)
            if (v != 0) return true;
    return false;
}

}  // namespace

struct RenderCase {
    const char* name;
    const char* plugin;
    const char* signal;
    ProcessCall call;
    int32 block;
    int program;
    std::vector<Note> notes;
};

// The test host's render options for a case.
static std::vector<std::string> renderOptions(const RenderCase& c, int64_t frames) {
    std::vector<std::string> options = {"--frames", std::to_string(frames), "--signal", c.signal,
                                        "--program", std::to_string(c.program)};
    if (c.call == ProcessCall::DoubleReplacing) options.push_back("--double");
    if (c.call == ProcessCall::Accumulating) options.push_back("--accumulate");
    for (const Note& n : c.notes) {
        options.push_back("--note");
        options.push_back(std::to_string(n.key) + "," + std::to_string(n.velocity) + "," + std::to_string(n.start) +
                          "," + std::to_string(n.length));
    }
    return options;
}

// A host on the bundle with the case's block size and program.
static std::unique_ptr<TestHost> openForCase(const Bundle& bundle, const RenderCase& c) {
    HostConfig config;
    config.blockSize = c.block;
    std::unique_ptr<TestHost> host = openBundle(bundle, config);
    if (host) host->dispatch(effSetProgram, 0, c.program);
    return host;
}

// Resumes the host and renders frames of the case's signal through it, in the
// case's blocks, call and notes (an instrument without inputs gets one silent
// channel). False, with a failure, when the signal cannot be made.
static bool renderCase(TestHost& host, const RenderCase& c, int64_t frames, Audio* bridged,
                       std::function<void(int64_t)> afterBlock = nullptr) {
    Audio input;
    if (!makeSignal(c.signal, host.effect()->numInputs, frames, 44100, &input)) {
        ADD_FAILURE() << "cannot make the signal " << c.signal;
        return false;
    }
    if (input.channels.empty()) input.channels.assign(1, std::vector<double>(static_cast<size_t>(frames)));
    host.resume();
    RenderOptions options;
    options.blockSize = c.block;
    options.call = c.call;
    options.notes = c.notes;
    options.afterBlock = std::move(afterBlock);
    *bridged = render(host, input, options);
    return true;
}

// The case's name in the test names.
static std::string renderCaseName(const ::testing::TestParamInfo<RenderCase>& info) { return info.param.name; }

class BridgedAudio : public ::testing::TestWithParam<RenderCase> {};

TEST_P(BridgedAudio, EqualsThePluginInItsOwnHostBitForBit) {
    const RenderCase& c = GetParam();
    const int64_t frames = 5000;
    std::vector<std::string> referenceMidi;
    const Audio reference = referenceRender(c.plugin, renderOptions(c, frames), c.block, &referenceMidi);
    ASSERT_TRUE(audible(reference)) << "a silent reference would prove nothing";

    Bundle bundle(c.plugin);
    auto host = openForCase(bundle, c);
    ASSERT_TRUE(host);
    Audio bridged;
    ASSERT_TRUE(renderCase(*host, c, frames, &bridged));
    expectSameSamples(bridged, reference);

    std::vector<std::string> bridgedMidi;
    for (const MidiEventRecord& m : host->midiOut())
        bridgedMidi.push_back(std::to_string(m.frame) + " " + std::to_string(m.data[0]) + " " +
                              std::to_string(m.data[1]) + " " + std::to_string(m.data[2]));
    EXPECT_EQ(bridgedMidi, referenceMidi);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, BridgedAudio,
    ::testing::Values(RenderCase{"effect_single", "kx_effect", "noise", ProcessCall::Replacing, 512, 3, {}},
                      RenderCase{"effect_double", "kx_effect", "sine", ProcessCall::DoubleReplacing, 441, 1, {}},
                      RenderCase{"effect_accumulating", "kx_effect", "saw", ProcessCall::Accumulating, 64, 2, {}},
                      RenderCase{"instrument_single", "kx_instrument", "silence", ProcessCall::Replacing, 256, 0,
                                 {{60, 100, 10, 2000}, {67, 90, 700, 3000}, {72, 64, 4999, 1}}},
                      RenderCase{"instrument_double", "kx_instrument", "silence", ProcessCall::DoubleReplacing, 300,
                                 0, {{48, 127, 0, 4000}, {55, 30, 299, 301}}}),
    renderCaseName);

TEST(BridgedAudio, ABlockSizeChangeReplacesTheSegmentsOnBothSides) {
    Bundle bundle("kx_effect");
    HostConfig config;
    config.blockSize = 128;
    auto host = openBundle(bundle, config);
    ASSERT_TRUE(host);
    Audio input;
    ASSERT_TRUE(makeSignal("noise", 2, 3000, 44100, &input));
    const Audio reference = referenceRender("kx_effect", {"--frames", "3000", "--signal", "noise"}, 1000);
    for (int32 block : {128, 1000, 333}) {
        host->dispatch(effSetBlockSize, 0, block);
        host->resume();
        RenderOptions options;
        options.blockSize = block;
        expectSameSamples(render(*host, input, options), reference);
        host->suspend();
    }
    // Three sizes, three generations: the input and the output segment of
    // the last one are there, the older ones are gone.
    // This process's links are named after its id; other tests may run beside it.
    if (!namedObjectsAreListed()) GTEST_SKIP() << "this system's named objects cannot be listed";
    // The plug-in can replace in double precision: it has both kinds.
    for (const char* kind : {"ABIF", "ABID", "ABOF", "ABOD"}) {
        const std::vector<std::string> segments = namedObjectsContaining(kind + std::to_string(mlCurrentProcessId()));
        ASSERT_EQ(segments.size(), 1u) << kind;
        EXPECT_EQ(segments[0].back(), '2') << segments[0];
    }
}

TEST(BridgedMidi, SixHundredEventsInOneBlockKeepTheQueuesCapacity) {
    Bundle bundle("kx_instrument");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    host->resume();
    std::vector<MidiEventRecord> events(600);
    for (size_t i = 0; i < events.size(); ++i) {
        events[i].deltaFrames = static_cast<int32>(i % 64);
        events[i].data[0] = 0x90;
        events[i].data[1] = static_cast<unsigned char>(i % 128);
        events[i].data[2] = 0;  // note-offs: no sound, just traffic
    }
    host->sendMidi(events);
    float l[64], r[64];
    float* out[] = {l, r};
    host->process(ProcessCall::Replacing, nullptr, reinterpret_cast<void**>(out), 64);
    EXPECT_EQ(host->midiOut().size(), 511u) << "the queue carries 511 events, the plug-in echoes them";

    // The next block starts again from entry 0.
    std::vector<MidiEventRecord> one(1);
    one[0].deltaFrames = 5;
    one[0].data[0] = 0x90;
    one[0].data[1] = 60;
    one[0].data[2] = 100;
    host->clearCallbacks();
    host->sendMidi(one);
    host->process(ProcessCall::Replacing, nullptr, reinterpret_cast<void**>(out), 64);
    ASSERT_EQ(host->midiOut().size(), 1u);
    EXPECT_EQ(host->midiOut()[0].deltaFrames, 5);
    EXPECT_EQ(host->midiOut()[0].data[1], 60);
}

// --- A late, hung or dead tarrow -------------------------------------------------

namespace {

// Runs count blocks of 64 frames of noise through the host, one at a time;
// returns, per block, whether its output was the bypass (the input) or the
// plug-in's half of it, and fails on anything else (another block's data).
enum class Outcome { Processed, Bypassed };

std::vector<Outcome> runBlocks(TestHost& host, int count, int32 frames = 64) {
    Audio input;
    makeSignal("noise", 2, static_cast<int64_t>(count) * frames, 44100, &input);
    std::vector<Outcome> outcomes;
    std::vector<float> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        in[c].resize(static_cast<size_t>(frames));
        out[c].resize(static_cast<size_t>(frames));
    }
    void* inPtrs[] = {in[0].data(), in[1].data()};
    void* outPtrs[] = {out[0].data(), out[1].data()};
    for (int b = 0; b < count; ++b) {
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < frames; ++i)
                in[c][static_cast<size_t>(i)] = static_cast<float>(input.channels[static_cast<size_t>(c)][static_cast<size_t>(b * frames + i)]);
        host.process(ProcessCall::Replacing, inPtrs, outPtrs, frames);
        bool bypassed = true, processed = true;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < static_cast<size_t>(frames); ++i) {
                bypassed = bypassed && out[c][i] == in[c][i];
                processed = processed && out[c][i] == in[c][i] * 0.5f;
            }
        EXPECT_TRUE(bypassed || processed) << "block " << b << " carries another block's samples";
        outcomes.push_back(processed ? Outcome::Processed : Outcome::Bypassed);
    }
    return outcomes;
}

// Makes blocks of the slow test plug-in take longer: "<first block>:<ms>[:<count>]".
class SlowBlocks {
public:
    explicit SlowBlocks(const char* firstMsCount) { setEnv("KESTRIX_TEST_SLOW_BLOCKS", firstMsCount); }
    ~SlowBlocks() { setEnv("KESTRIX_TEST_SLOW_BLOCKS", nullptr); }
};

// Whether the plug-in recorded the line within the time (polled).
bool waitForRecord(const PluginRecords& records, const std::string& line, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (records.has(line)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return records.has(line);
}

// The configuration of a host that renders offline.
HostConfig offlineHost() {
    HostConfig config;
    config.processLevel = kVstProcessLevelOffline;
    return config;
}

}  // namespace

// A set-up call that the host makes on its main thread while an audio block
// is in the plug-in on its audio thread (a host that changes the block size,
// the rate or suspends and resumes during playback): the call reaches the
// plug-in and returns, the block in flight comes back whole (processed or
// bypassed, never another block's data) and the stream goes on processed.
// Both a realtime host (whose block times out while the plug-in still works
// on it) and an offline one (which waits for the block).
struct SetupCallCase {
    const char* name;
    int32 opcode;
    VstIntPtr value;
    float opt;
    const char* reaches;  // the plug-in's record of the call
    bool offline;
};

class SetupCallDuringABlock : public ::testing::TestWithParam<SetupCallCase> {};

TEST_P(SetupCallDuringABlock, NeitherWaitsForeverNorMixesBlocks) {
    const SetupCallCase c = GetParam();
    SlowBlocks slow("2:1500:1");  // the plug-in's block 2 takes 1.5 s
    PluginRecords records;
    Bundle bundle("kx_slow");
    auto host = openBundle(bundle, c.offline ? offlineHost() : HostConfig());
    ASSERT_TRUE(host);
    host->resume();
    for (Outcome o : runBlocks(*host, 2)) EXPECT_EQ(o, Outcome::Processed);
    auto timesReached = [&] {
        const std::vector<std::string> lines = records.lines();
        return std::count(lines.begin(), lines.end(), std::string(c.reaches));
    };
    const auto reachedBefore = timesReached();

    // Both threads report through a shared state, so that a hang fails the
    // test after a bound instead of blocking it.
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        bool audioDone = false, callDone = false;
        std::vector<Outcome> outcomes;
    };
    auto shared = std::make_shared<Shared>();
    TestHost* h = host.get();
    std::thread audio([shared, h] {
        std::vector<Outcome> outcomes = runBlocks(*h, 8);
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->outcomes = outcomes;
        shared->audioDone = true;
        shared->changed.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool inFlight = false;
    while (!inFlight && std::chrono::steady_clock::now() < deadline) {
        inFlight = records.has("kx_slow slow block 2");
        if (!inFlight) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(inFlight) << "the slow block never reached the plug-in";
    std::thread call([shared, h, c] {
        if (c.opcode == effMainsChanged) h->dispatch(effMainsChanged, 0, 0);
        h->dispatch(c.opcode, 0, c.value, nullptr, c.opt);
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->callDone = true;
        shared->changed.notify_all();
    });
    bool finished;
    {
        std::unique_lock<std::mutex> guard(shared->lock);
        finished = shared->changed.wait_until(guard, deadline + std::chrono::seconds(30),
                                              [&] { return shared->audioDone && shared->callDone; });
    }
    if (!finished) {
        // Leave both threads and the host behind: the process ends with the failure.
        audio.detach();
        call.detach();
        host.release();
        FAIL() << "deadlock: audio " << (shared->audioDone ? "done" : "stuck") << ", set-up call "
               << (shared->callDone ? "done" : "stuck");
    }
    audio.join();
    call.join();
    EXPECT_EQ(timesReached(), reachedBefore + 1) << "the set-up call did not reach the plug-in once";
    ASSERT_EQ(shared->outcomes.size(), 8u);
    if (c.offline) {
        // The host waited for the slow block: every block is processed.
        for (Outcome o : shared->outcomes) EXPECT_EQ(o, Outcome::Processed);
    }
    // A realtime host's blocks behind the slow one are bypassed while the
    // plug-in still works on it; once it is done the stream catches up.
    bool done = false;
    for (int i = 0; i < 600 && !done; ++i) {
        done = records.has("kx_slow slow block 2 done");
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(done) << "the slow block never ended";
    const std::vector<Outcome> after = runBlocks(*host, 30);
    for (int b = 25; b < 30; ++b) EXPECT_EQ(after[static_cast<size_t>(b)], Outcome::Processed) << b;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SetupCallDuringABlock,
    ::testing::Values(
        SetupCallCase{"BlockSizeRealtime", effSetBlockSize, 128, 0.0f, "kx_slow dispatcher 11 0 128 0", false},
        SetupCallCase{"BlockSizeOffline", effSetBlockSize, 128, 0.0f, "kx_slow dispatcher 11 0 128 0", true},
        SetupCallCase{"SampleRateRealtime", effSetSampleRate, 0, 48000.0f, "kx_slow dispatcher 10 0 0 48000", false},
        SetupCallCase{"SampleRateOffline", effSetSampleRate, 0, 48000.0f, "kx_slow dispatcher 10 0 0 48000", true},
        SetupCallCase{"SuspendResumeRealtime", effMainsChanged, 1, 0.0f, "kx_slow dispatcher 12 0 1 0", false},
        SetupCallCase{"SuspendResumeOffline", effMainsChanged, 1, 0.0f, "kx_slow dispatcher 12 0 1 0", true}),
    [](const ::testing::TestParamInfo<SetupCallCase>& info) { return std::string(info.param.name); });

TEST(BridgedAudioFaults, ABlockSlowerThanItsTimeOutIsBypassedAndTheStreamRecoversInStep) {
    SlowBlocks slow("3:400:1");  // block 3 takes 400 ms; its time-out is 64 ms
    PluginRecords records;
    Bundle bundle("kx_slow");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    host->resume();
    const std::vector<Outcome> outcomes = runBlocks(*host, 5);
    EXPECT_EQ(outcomes[0], Outcome::Processed);
    EXPECT_EQ(outcomes[3], Outcome::Bypassed);
    // Once the tarrow has caught up, every block is its own again.
    ASSERT_TRUE(waitForRecord(records, "kx_slow slow block 3 done", 30000)) << "the slow block never ended";
    const std::vector<Outcome> after = runBlocks(*host, 30);
    for (int b = 25; b < 30; ++b) EXPECT_EQ(after[static_cast<size_t>(b)], Outcome::Processed) << b;
}

TEST(BridgedAudioFaults, OfflineRenderingWaitsForASlowBlock) {
    SlowBlocks slow("1:300:2");
    Bundle bundle("kx_slow");
    auto host = openBundle(bundle, offlineHost());
    ASSERT_TRUE(host);
    host->resume();
    for (Outcome o : runBlocks(*host, 5)) EXPECT_EQ(o, Outcome::Processed);
}

TEST(BridgedAudioFaults, AfterTheTarrowDiesEveryBlockIsBypassed) {
    PluginRecords records;
    Bundle bundle("kx_slow");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    host->resume();
    EXPECT_EQ(runBlocks(*host, 3)[2], Outcome::Processed);
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(killProcess(pids[0]));
    ASSERT_TRUE(waitForProcessEnd(pids[0], 10000));
    for (Outcome o : runBlocks(*host, 10)) EXPECT_EQ(o, Outcome::Bypassed);
    EXPECT_EQ(host->dispatch(effVendorSpecific, 654987, 998723, nullptr, 0.5f), 1) << "the link is marked broken";
}

TEST(BridgedAudioFaults, AfterThePluginHangsEveryBlockIsBypassedAndMidiIsTaken) {
    SlowBlocks slow("2:-1:0");  // from block 2 on the plug-in never returns
    Bundle bundle("kx_slow");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    host->resume();
    const std::vector<Outcome> outcomes = runBlocks(*host, 8);
    EXPECT_EQ(outcomes[1], Outcome::Processed);
    for (int b = 2; b < 8; ++b) EXPECT_EQ(outcomes[static_cast<size_t>(b)], Outcome::Bypassed) << b;
    // MIDI from the host does not wait on the stuck tarrow either.
    std::vector<MidiEventRecord> note(1);
    note[0].data[0] = 0x90;
    EXPECT_EQ(host->sendMidi(note), 1);
}

TEST(BridgedAudioFaults, AnInstrumentWithoutTheTarrowBypassesToSilence) {
    PluginRecords records;
    Bundle bundle("kx_instrument");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    host->resume();
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(killProcess(pids[0]));
    ASSERT_TRUE(waitForProcessEnd(pids[0], 10000));
    float l[64], r[64];
    for (int i = 0; i < 64; ++i) l[i] = r[i] = 1.0f;
    float* out[] = {l, r};
    for (int b = 0; b < 3; ++b) host->process(ProcessCall::Replacing, nullptr, reinterpret_cast<void**>(out), 64);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(l[i], 0.0f);
        EXPECT_EQ(r[i], 0.0f);
    }
}

TEST(BridgedAudio, PerformanceModeAnswersOneBlockLateAndSaysSo) {
    Bundle bundle("kx_effect");
    ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), "PERFORMANCE_MODE=1\n"));
    HostConfig config;
    config.blockSize = 256;
    auto host = openBundle(bundle, config);
    ASSERT_TRUE(host);
    host->resume();
    host->dispatch(effGetProgram);  // any dispatcher call refreshes the reported latency
    EXPECT_EQ(host->effect()->initialDelay, 256);

    Audio input;
    ASSERT_TRUE(makeSignal("noise", 2, 256 * 6, 44100, &input));
    const Audio reference = referenceRender("kx_effect", {"--frames", std::to_string(256 * 6), "--signal", "noise"}, 256);
    RenderOptions options;
    options.blockSize = 256;
    const Audio bridged = render(*host, input, options);
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < 256; ++i) ASSERT_EQ(bridged.channels[c][i], 0.0) << "the first block is silence";
        for (size_t i = 256; i < 256 * 6; ++i)
            ASSERT_EQ(static_cast<float>(bridged.channels[c][i]), static_cast<float>(reference.channels[c][i - 256]))
                << "frame " << i;
    }
}

// The host's floating-point mode reaches the plug-in: each mode gives the
// bridged 32-bit plug-in the bits the same plug-in computes in-process on a
// host thread in that mode. The inputs are chosen so that every mode gives
// different bits (checked, so that a mode that does not travel is seen).
struct FpMode {
    const char* name;
    std::uint32_t bits;
};
const FpMode kFpModes[] = {
    {"round to nearest", 0},
    {"flush to zero", mlfp::kFlushToZero},
    {"denormals are zero", mlfp::kDenormalsAreZero},
    {"flush to zero and denormals are zero", mlfp::kFlushToZero | mlfp::kDenormalsAreZero},
    {"round down", 0x2000},
    {"round up", 0x4000},
    {"round toward zero", 0x6000},
};

TEST(BridgedAudio, TheHostsFloatingPointModeGivesThePluginsInProcessBits) {
    // Product: a denormal input (DAZ), a denormal result (FTZ), normal ones;
    // quotient: thirds whose last bit follows the rounding.
    const float a[] = {1e-40f, 1e-20f, 1.0f, -1.0f, 2.0f, 1e-38f};
    const float b[] = {1e10f, 1e-20f, 3.0f, 3.0f, 3.0f, 0.5f};
    const int frames = 6;
    Bundle bundle("kx_fp_probe");
    auto bridged = openBundle(bundle);
    ASSERT_TRUE(bridged);
    bridged->resume();
    TestHost local;
    std::string error;
    ASSERT_TRUE(local.load(binDir() + pluginFile("kx_fp_probe"), &error)) << error;
    local.open();
    local.resume();

    std::set<std::string> distinct;
    for (const FpMode& mode : kFpModes) {
        std::vector<float> inL(a, a + frames), inR(b, b + frames);
        std::vector<float> refL(frames), refR(frames), gotL(frames, 7.0f), gotR(frames, 7.0f);
        void* in[] = {inL.data(), inR.data()};
        void* ref[] = {refL.data(), refR.data()};
        void* got[] = {gotL.data(), gotR.data()};
        const std::uint32_t saved = mlfp::readControl();
        mlfp::applyMode(mode.bits);
        local.process(ProcessCall::Replacing, in, ref, frames);
        bridged->process(ProcessCall::Replacing, in, got, frames);
        mlfp::writeControl(saved);
        EXPECT_EQ(0, std::memcmp(refL.data(), gotL.data(), sizeof(float) * frames)) << mode.name << ": product";
        EXPECT_EQ(0, std::memcmp(refR.data(), gotR.data(), sizeof(float) * frames)) << mode.name << ": quotient";
        distinct.insert(std::string(reinterpret_cast<const char*>(refL.data()), sizeof(float) * frames) +
                        std::string(reinterpret_cast<const char*>(refR.data()), sizeof(float) * frames));
    }
    EXPECT_EQ(distinct.size(), sizeof(kFpModes) / sizeof(kFpModes[0])) << "every mode must give other bits";
}

// The tarrow's audio thread runs on the CPU of the host's audio thread, and
// may run anywhere when FOLLOW_HOST_CPU=0 turns that off, in performance
// mode 1, and in mode 2 unless the host's thread runs real-time (there the
// plug-in then runs on the host's CPU once the host's cycle is done).
struct FollowCase {
    const char* name;
    const char* settings;
    bool follows;
    bool realTimeHost;  // the host thread asks for real-time scheduling
};
const FollowCase kFollowCases[] = {
    {"default", "", true, false},
    {"FOLLOW_HOST_CPU=1", "FOLLOW_HOST_CPU=1\n", true, false},
    {"FOLLOW_HOST_CPU=0", "FOLLOW_HOST_CPU=0\n", false, false},
    {"performance mode", "PERFORMANCE_MODE=1\n", false, false},
    {"performance mode 2", "PERFORMANCE_MODE=2\n", false, false},
    {"performance mode 2, real-time host", "PERFORMANCE_MODE=2\n", true, true},
    {"performance mode 2, real-time host, FOLLOW_HOST_CPU=0", "PERFORMANCE_MODE=2\nFOLLOW_HOST_CPU=0\n", false, true},
};

namespace {

std::int32_t busyBypasses(TestHost& host) {
    return static_cast<std::int32_t>(host.dispatch(effVendorSpecific, kx::kPerformanceBypassQuery, 0));
}

// One call that reached the plug-in (performance mode 2 passes a call through
// while the tarrow is busy: such a call is made again after a pause).
void processedCall(TestHost& host, void** in, void** out) {
    for (int tries = 0; tries < 500; ++tries) {
        const std::int32_t before = busyBypasses(host);
        host.process(ProcessCall::Replacing, in, out, 64);
        if (busyBypasses(host) == before) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the tarrow stayed busy";
}

}  // namespace

namespace {

// Runs the host's audio on CPU 0, 1, 0 from a thread of its own (its CPU and
// its scheduling end with it) and checks where the tarrow's audio ran. A
// real-time row's thread must get real-time scheduling (the caller has made
// sure that this run may have it).
void checkCpuFollowing(const FollowCase& k) {
    SCOPED_TRACE(k.name);
    Bundle bundle("kx_cpu_probe");
    if (*k.settings) {
        ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), k.settings));
    }
    // Calls as long as the block size: the performance modes' delay is one call.
    HostConfig config;
    config.blockSize = 64;
    auto host = openBundle(bundle, config);
    ASSERT_TRUE(host);
    host->resume();
    std::thread hostThread([&] {
        if (k.realTimeHost) {
            ASSERT_TRUE(MLThread::raiseCurrentThreadPriority() && MLThread::currentThreadIsRealTime())
                << "real-time scheduling refused to the host's thread";
        }
        float inL[64] = {0}, inR[64] = {0}, l[64], r[64];
        void* in[] = {inL, inR};
        void* out[] = {l, r};
        for (int cpu : {0, 1, 0}) {
            ASSERT_TRUE(MLThread::keepCurrentThreadOn(cpu));
            // Performance modes answer one block late: the second block carries the first's.
            for (int block = 0; block < 2; ++block) {
                std::memset(l, 0xff, sizeof l);
                processedCall(*host, in, out);
            }
            if (k.follows) {
                EXPECT_EQ(l[0], static_cast<float>(cpu)) << "the plug-in's audio ran on another CPU";
                EXPECT_EQ(r[0], 1.0f) << "the tarrow's audio thread may run on other CPUs";
            } else {
                EXPECT_GE(r[0], 2.0f) << "the tarrow's audio thread was kept on one CPU";
            }
        }
    });
    hostThread.join();
}

// Whether a thread of this run gets real-time scheduling (a fresh thread, so
// that this one keeps its own).
bool realTimeAllowed() {
    bool allowed = false;
    std::thread probe([&] { allowed = MLThread::raiseCurrentThreadPriority() && MLThread::currentThreadIsRealTime(); });
    probe.join();
    return allowed;
}

}  // namespace

TEST(BridgedAudio, TheTarrowsAudioFollowsTheHostsCpuUnlessTurnedOff) {
    const int cpus = MLThread::allowedCpuCount();
    if (cpus < 2) {
        GTEST_SKIP() << "needs two CPUs, this process may use " << cpus;
    }
    for (const FollowCase& k : kFollowCases)
        if (!k.realTimeHost) checkCpuFollowing(k);
}

// The rows with a real-time host thread, in an entry of their own: where the
// system refuses real-time scheduling (or does not tell it without a system
// call) they cannot be answered and show as skipped.
TEST(BridgedAudioRealTime, InPerformanceMode2TheTarrowsAudioFollowsARealTimeHostsCpu) {
    const int cpus = MLThread::allowedCpuCount();
    if (cpus < 2) {
        GTEST_SKIP() << "needs two CPUs, this process may use " << cpus;
    }
    if (!realTimeAllowed()) GTEST_SKIP() << "this run may not give a thread real-time scheduling (SCHED_FIFO)";
    for (const FollowCase& k : kFollowCases)
        if (k.realTimeHost) checkCpuFollowing(k);
}

// --- Performance mode 2: the host never waits for the tarrow ------------------


// Each block's output is what the plug-in in its own 32-bit host makes of the
// previous block, bit for bit, and the host is told of the extra block of
// latency. The host pauses after each block so that the tarrow keeps up; a
// block it did not keep up with is counted, and such a run is repeated with
// longer pauses (a skipped block changes the plug-in's state, so the bits
// could not match).
class NeverWaitingAudio : public ::testing::TestWithParam<RenderCase> {};

TEST_P(NeverWaitingAudio, GivesThePluginsOwnOutputOneBlockLateBitForBit) {
    const RenderCase& c = GetParam();
    const int64_t frames = 3000;
    const Audio reference = referenceRender(c.plugin, renderOptions(c, frames), c.block);
    ASSERT_TRUE(audible(reference)) << "a silent reference would prove nothing";

    bool compared = false;
    for (int pauseMs : {2, 30, 300}) {
        Bundle bundle(c.plugin);
        ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), "PERFORMANCE_MODE=2\n"));
        auto host = openForCase(bundle, c);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->effect()->initialDelay, c.block) << "the host must be told of the extra block";
        Audio bridged;
        ASSERT_TRUE(renderCase(*host, c, frames, &bridged, [pauseMs](int64_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }));
        if (busyBypasses(*host) != 0) continue;  // the tarrow fell behind: a longer pause
        compared = true;
        ASSERT_EQ(bridged.channels.size(), reference.channels.size());
        for (size_t ch = 0; ch < bridged.channels.size(); ++ch) {
            for (size_t i = 0; i < static_cast<size_t>(c.block); ++i)
                ASSERT_EQ(bridged.channels[ch][i], 0.0) << "the first block is silence";
            for (size_t i = static_cast<size_t>(c.block); i < static_cast<size_t>(frames); ++i)
                ASSERT_EQ(static_cast<float>(bridged.channels[ch][i]),
                          static_cast<float>(reference.channels[ch][i - static_cast<size_t>(c.block)]))
                    << "channel " << ch << " frame " << i;
        }
        break;
    }
    EXPECT_TRUE(compared) << "the tarrow never kept up, even with 300 ms between blocks";
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, NeverWaitingAudio,
    ::testing::Values(RenderCase{"effect_single", "kx_effect", "noise", ProcessCall::Replacing, 256, 3, {}},
                      RenderCase{"effect_double", "kx_effect", "sine", ProcessCall::DoubleReplacing, 441, 1, {}},
                      RenderCase{"effect_accumulating", "kx_effect", "saw", ProcessCall::Accumulating, 128, 2, {}},
                      RenderCase{"instrument_single", "kx_instrument", "silence", ProcessCall::Replacing, 256, 0,
                                 {{60, 100, 10, 1500}, {67, 90, 700, 1800}, {72, 64, 2999, 1}}}),
    renderCaseName);

namespace {

// The host's side of a kx_slow stream in performance mode 2, block by block:
// the bypass count tells which calls were passed through; each such call must
// carry its own input, every other one what the plug-in (which halves) made of
// the call handed over last, or silence before the first.
class DelayedStream {
public:
    explicit DelayedStream(TestHost& host) : host_(host) {
        for (int c = 0; c < 2; ++c) {
            in_[c].resize(kFrames);
            out_[c].resize(kFrames);
        }
    }
    // One call; returns whether it was bypassed.
    bool call() {
        const int b = calls_++;
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < kFrames; ++i)
                in_[c][static_cast<size_t>(i)] = static_cast<float>(b * 1000 + c * 100 + i + 1);
        sent_.push_back(in_[0]);
        void* inPtrs[] = {in_[0].data(), in_[1].data()};
        void* outPtrs[] = {out_[0].data(), out_[1].data()};
        const std::int32_t before = busyBypasses(host_);
        host_.process(ProcessCall::Replacing, inPtrs, outPtrs, kFrames);
        const bool bypassed = busyBypasses(host_) != before;
        for (int32 i = 0; i < kFrames; ++i) {
            const size_t k = static_cast<size_t>(i);
            const float expected =
                bypassed ? in_[0][k] : handedOver_ < 0 ? 0.0f : sent_[static_cast<size_t>(handedOver_)][k] * 0.5f;
            if (out_[0][k] != expected) {
                ADD_FAILURE() << "call " << b << (bypassed ? " (bypassed)" : "") << " frame " << i << ": "
                              << out_[0][k] << " instead of " << expected;
                break;
            }
        }
        if (bypassed)
            ++bypassed_;
        else
            handedOver_ = b;
        return bypassed;
    }
    int calls() const { return calls_; }
    int handedOver() const { return handedOver_; }  // the call the tarrow got last
    int bypassed() const { return bypassed_; }

    static constexpr int32 kFrames = 64;

private:
    TestHost& host_;
    std::vector<float> in_[2], out_[2];
    std::vector<std::vector<float>> sent_;  // each call's left input
    int calls_ = 0, handedOver_ = -1, bypassed_ = 0;
};

std::unique_ptr<TestHost> openNeverWaiting(Bundle& bundle, HostConfig config = HostConfig()) {
    if (!writeText(bundle.path("Z4.Kestrix"), "PERFORMANCE_MODE=2\n")) return nullptr;
    config.blockSize = DelayedStream::kFrames;
    auto host = openBundle(bundle, config);
    if (host) host->resume();
    return host;
}

}  // namespace

// A block the plug-in is still working on when the host's next block comes
// costs that block a pass-through, counted, and never a wait: while the
// plug-in sleeps 3 s in one block, the host's next blocks all return bypassed.
TEST(NeverWaitingAudio, ABusyTarrowCostsBypassedCountedBlocksAndNoWait) {
    SlowBlocks slow("3:3000:1");  // the plug-in's block 3 takes 3 s
    Bundle bundle("kx_slow");
    auto host = openNeverWaiting(bundle);
    ASSERT_TRUE(host);
    DelayedStream stream(*host);
    for (int handed = 0; handed < 4;) {  // blocks 0 to 3 reach the plug-in; it sleeps in block 3
        if (!stream.call()) ++handed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(host->effect()->initialDelay, DelayedStream::kFrames) << "performance mode 2 reports one block of latency";
    // Right after the slow block was handed over: had any call waited for the
    // plug-in, the next calls would find it done and not be bypassed.
    const int slowCall = stream.handedOver();
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(stream.call()) << "call " << stream.calls() - 1 << " waited for the busy plug-in";
    // Once the plug-in is done, the stream goes on: first with the slow
    // block's output, then one block late again.
    bool resumed = false;
    for (int k = 0; k < 1000 && !resumed; ++k) {
        resumed = !stream.call();
        if (!resumed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(resumed) << "the plug-in never finished its slow block";
    EXPECT_GT(stream.handedOver(), slowCall + 8);
    for (int k = 0; k < 5; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stream.call();
    }
    EXPECT_EQ(busyBypasses(*host), stream.bypassed());
    EXPECT_GE(stream.bypassed(), 8);
}

// Rendering offline, time does not count but every block does: the host
// waits for a slow plug-in instead of passing blocks through.
TEST(NeverWaitingAudio, OfflineRenderingWaitsForASlowBlock) {
    SlowBlocks slow("1:300:2");
    Bundle bundle("kx_slow");
    auto host = openNeverWaiting(bundle, offlineHost());
    ASSERT_TRUE(host);
    DelayedStream stream(*host);
    for (int k = 0; k < 6; ++k) EXPECT_FALSE(stream.call()) << "call " << k << " was passed through";
    EXPECT_EQ(busyBypasses(*host), 0);
}

// --- Performance modes: calls shorter than the block size ---------------------

// Hosts call with fewer frames than the block size (a loop's end, a split for
// automation, the last block of an export). In both performance modes the host
// still hears one continuous stream: the plug-in's own output, as the same
// 32-bit plug-in makes it in a host of its own from the same calls, delayed by
// exactly the latency the host was told, no sample lost, repeated or moved.
// The host renders offline, where performance mode 2 hands every call over
// instead of passing calls through while the tarrow is busy (the bits of a
// skipped call could not match).
struct LengthsCase {
    const char* name;
    const char* settings;
    RenderCase render;
};

const std::vector<int32> kLengthCycle = {64, 128, 64, 32, 64, 96, 128, 17};

class VaryingLengthsAudio : public ::testing::TestWithParam<LengthsCase> {};

TEST_P(VaryingLengthsAudio, HearThePluginsOwnOutputDelayedByTheReportedLatencyBitForBit) {
    const LengthsCase& k = GetParam();
    const RenderCase& c = k.render;
    const int64_t frames = 3000;
    std::string lengths;
    for (int32 n : kLengthCycle) lengths += (lengths.empty() ? "" : ",") + std::to_string(n);
    std::vector<std::string> options = renderOptions(c, frames);
    options.push_back("--lengths");
    options.push_back(lengths);
    const Audio reference = referenceRender(c.plugin, options, c.block);
    ASSERT_TRUE(audible(reference)) << "a silent reference would prove nothing";

    Bundle bundle(c.plugin);
    ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), k.settings));
    HostConfig config = offlineHost();
    config.blockSize = c.block;
    auto host = openBundle(bundle, config);
    ASSERT_TRUE(host);
    host->dispatch(effSetProgram, 0, c.program);  // also refreshes the reported latency
    const int32 latency = host->effect()->initialDelay;
    EXPECT_EQ(latency, c.block) << "the host must be told of the extra block";

    Audio input;
    ASSERT_TRUE(makeSignal(c.signal, host->effect()->numInputs, frames, 44100, &input));
    if (input.channels.empty()) input.channels.assign(1, std::vector<double>(static_cast<size_t>(frames)));
    host->resume();
    RenderOptions calls;
    calls.blockSize = c.block;
    calls.blockLengths = kLengthCycle;
    calls.call = c.call;
    calls.notes = c.notes;
    const Audio bridged = render(*host, input, calls);
    EXPECT_EQ(busyBypasses(*host), 0);

    ASSERT_EQ(bridged.channels.size(), reference.channels.size());
    const size_t delay = static_cast<size_t>(latency);
    for (size_t ch = 0; ch < bridged.channels.size(); ++ch) {
        ASSERT_EQ(bridged.channels[ch].size(), reference.channels[ch].size());
        for (size_t i = 0; i < bridged.channels[ch].size(); ++i) {
            const float expected = i < delay ? 0.0f : static_cast<float>(reference.channels[ch][i - delay]);
            ASSERT_EQ(static_cast<float>(bridged.channels[ch][i]), expected) << "channel " << ch << " frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VaryingLengthsAudio,
    ::testing::Values(
        LengthsCase{"mode1_effect_single", "PERFORMANCE_MODE=1\n",
                    RenderCase{"", "kx_effect", "noise", ProcessCall::Replacing, 128, 3, {}}},
        LengthsCase{"mode1_instrument_double", "PERFORMANCE_MODE=1\n",
                    RenderCase{"", "kx_instrument", "silence", ProcessCall::DoubleReplacing, 128, 0,
                               {{60, 100, 10, 1500}, {67, 90, 700, 1800}, {72, 64, 2999, 1}}}},
        LengthsCase{"mode1_effect_accumulating", "PERFORMANCE_MODE=1\n",
                    RenderCase{"", "kx_effect", "saw", ProcessCall::Accumulating, 128, 2, {}}},
        LengthsCase{"mode2_effect_single", "PERFORMANCE_MODE=2\n",
                    RenderCase{"", "kx_effect", "noise", ProcessCall::Replacing, 128, 3, {}}},
        LengthsCase{"mode2_effect_double", "PERFORMANCE_MODE=2\n",
                    RenderCase{"", "kx_effect", "sine", ProcessCall::DoubleReplacing, 128, 1, {}}},
        LengthsCase{"mode2_instrument_single", "PERFORMANCE_MODE=2\n",
                    RenderCase{"", "kx_instrument", "silence", ProcessCall::Replacing, 128, 0,
                               {{60, 100, 10, 1500}, {67, 90, 700, 1800}, {72, 64, 2999, 1}}}}),
    [](const ::testing::TestParamInfo<LengthsCase>& info) { return std::string(info.param.name); });

// --- Performance mode 2: the audio thread takes only what is free at once -----

namespace {

std::vector<unsigned char> command(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

std::int32_t audioLifeChecks(TestHost& host) {
    return static_cast<std::int32_t>(host.dispatch(effVendorSpecific, kx::kAudioLifeCheckQuery, 0));
}

// The "event" lines the plug-in recorded (after its name), in the order it
// received them.
std::vector<std::string> receivedEvents(const PluginRecords& records) {
    std::vector<std::string> events;
    for (const std::string& line : records.lines()) {
        const size_t at = line.find(" event ");
        if (at != std::string::npos) events.push_back(line.substr(at + 1));
    }
    return events;
}

// Notes numbered from first, count of them, each one MIDI event.
std::vector<MidiEventRecord> numberedNotes(int first, int count) {
    std::vector<MidiEventRecord> events(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        MidiEventRecord& e = events[static_cast<size_t>(i)];
        e.deltaFrames = i;
        e.data[0] = 0x90;
        e.data[1] = static_cast<unsigned char>(first + i);
        e.data[2] = 0;
    }
    return events;
}

// What the plug-in records of calls of numberedNotes(0, perCall),
// numberedNotes(perCall, perCall), ...: count events in all.
std::vector<std::string> expectedEvents(int count, int perCall) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back("event 144 " + std::to_string(i) + " 0 " + std::to_string(i % perCall));
    return lines;
}

// Runs 64-frame blocks (with a pause between them) until the plug-in has
// recorded want events, or 500 blocks have passed.
std::vector<std::string> blocksUntilEvents(TestHost& host, const PluginRecords& records, size_t want) {
    float l[64] = {0}, r[64] = {0};
    float* io[] = {l, r};
    std::vector<std::string> events;
    for (int b = 0; b < 500 && (events = receivedEvents(records)).size() < want; ++b) {
        host.process(ProcessCall::Replacing, reinterpret_cast<void**>(io), reinterpret_cast<void**>(io), 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return events;
}

}  // namespace

// A tarrow stopped while it holds the MIDI in queue's lock: the host's MIDI
// does not wait for the lock (nor is it dropped after a wait); the events sent
// meanwhile are kept and reach the plug-in complete and in order once the lock
// is free again.
TEST(NeverWaitingAudio, MidiSentWhileTheQueueIsLockedReachesThePluginInOrderOnceFree) {
    PluginRecords records;
    Bundle bundle("kx_hostile");
    auto host = openNeverWaiting(bundle);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->setChunk(command("hold midi-in"), false), 1);
    float l[64] = {0}, r[64] = {0};
    float* io[] = {l, r};
    for (int call = 0; call < 4; ++call) {
        EXPECT_EQ(host->sendMidi(numberedNotes(call * 3, 3)), 1);
        host->process(ProcessCall::Replacing, reinterpret_cast<void**>(io), reinterpret_cast<void**>(io), 64);
    }
    EXPECT_TRUE(receivedEvents(records).empty()) << "events passed a locked queue";
    ASSERT_EQ(host->setChunk(command("release midi-in"), false), 1);
    EXPECT_EQ(blocksUntilEvents(*host, records, 12), expectedEvents(12, 3));
}

// MIDI the host sends while the plug-in is still busy with a block (the
// host's calls pass through meanwhile) reaches the plug-in complete and in
// order with the next block handed over.
TEST(NeverWaitingAudio, MidiQueuedWhileTheTarrowIsBusyArrivesCompleteAndInOrder) {
    SlowBlocks slow("2:2000:1");  // the plug-in's block 2 takes 2 s
    PluginRecords records;
    Bundle bundle("kx_slow");
    auto host = openNeverWaiting(bundle);
    ASSERT_TRUE(host);
    DelayedStream stream(*host);
    for (int handed = 0; handed < 3;) {  // blocks 0 to 2 reach the plug-in; it sleeps in block 2
        if (!stream.call()) ++handed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int before = stream.bypassed();
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(host->sendMidi(numberedNotes(k * 4, 4)), 1);
        stream.call();
    }
    ASSERT_GT(stream.bypassed(), before) << "the tarrow was not busy while the MIDI was sent";
    EXPECT_EQ(blocksUntilEvents(*host, records, 20), expectedEvents(20, 4));
}

// A link marked broken while its tarrow lives on: in performance mode 2 the
// audio path passes every block through without asking the system at each
// block whether the tarrow lives.
TEST(NeverWaitingAudio, ABrokenLinkWithALiveTarrowCostsTheAudioPathNoLifeCheckPerBlock) {
    Bundle bundle("kx_hostile");
    auto host = openNeverWaiting(bundle);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->setChunk(command("break"), false), 1);
    const std::int32_t before = audioLifeChecks(*host);
    const std::vector<Outcome> outcomes = runBlocks(*host, 20);
    for (size_t b = 0; b < outcomes.size(); ++b) EXPECT_EQ(outcomes[b], Outcome::Bypassed) << b;
    EXPECT_LE(audioLifeChecks(*host) - before, 1);
}

// --- A late block costs one wait ----------------------------------------------

namespace {

const int32 kLateFrames = 64;
const int kLateBlocks = 1000;  // the most blocks a stream below may take

// kx_slow (which halves) in its own 32-bit host, over kLateBlocks blocks of
// noise: the output every bridged block is compared with. Made once.
const Audio& lateReference() {
    static const Audio reference = referenceRender(
        "kx_slow", {"--frames", std::to_string(kLateBlocks * kLateFrames), "--signal", "noise"}, kLateFrames);
    return reference;
}

// A kx_slow stream of 64-frame noise blocks, block by block: each block's
// output must be its own input (passed through) or, bit for bit, what the
// plug-in in its own host made of the block the mode gives back now: in mode 0
// the block itself, in the performance modes the block before it that was not
// passed through (silence before the first). So a block passed through never
// comes back, and nothing comes back twice or out of order.
class LateStream {
public:
    LateStream(TestHost& host, int mode) : host_(host), mode_(mode) {
        makeSignal("noise", 2, static_cast<int64_t>(kLateBlocks) * kLateFrames, 44100, &input_);
        for (int c = 0; c < 2; ++c) {
            in_[c].resize(kLateFrames);
            out_[c].resize(kLateFrames);
        }
    }
    // One block; returns whether it was passed through.
    bool call() {
        const int b = calls_++;
        if (b >= kLateBlocks) {
            ADD_FAILURE() << "the stream ran out of signal";
            return false;
        }
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < kLateFrames; ++i)
                in_[c][static_cast<size_t>(i)] =
                    static_cast<float>(input_.channels[static_cast<size_t>(c)][static_cast<size_t>(b * kLateFrames + i)]);
        void* inPtrs[] = {in_[0].data(), in_[1].data()};
        void* outPtrs[] = {out_[0].data(), out_[1].data()};
        host_.process(ProcessCall::Replacing, inPtrs, outPtrs, kLateFrames);
        const int source = mode_ == 0 ? b : lastProcessed_;
        const Audio& reference = lateReference();
        bool passed = true, processed = true;
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < kLateFrames; ++i) {
                const size_t k = static_cast<size_t>(i);
                const float made = source < 0 ? 0.0f
                                              : static_cast<float>(reference.channels[static_cast<size_t>(c)]
                                                                                     [static_cast<size_t>(source * kLateFrames + i)]);
                passed = passed && out_[c][k] == in_[c][k];
                processed = processed && out_[c][k] == made;
            }
        if (!passed && !processed)
            ADD_FAILURE() << "block " << b << " carries neither its input nor the plug-in's output of block " << source;
        if (!passed) lastProcessed_ = b;
        return passed;
    }
    int calls() const { return calls_; }

private:
    TestHost& host_;
    const int mode_;
    Audio input_;
    std::vector<float> in_[2], out_[2];
    int calls_ = 0, lastProcessed_ = -1;
};

// The bridge's log goes to a scratch file for the life of the object.
class ScratchLog {
public:
    ScratchLog() : path_(tempPath("kx-late", ".log")) { setEnv("KESTRIX_LOG", path_.c_str()); }
    ~ScratchLog() {
        setEnv("KESTRIX_LOG", nullptr);
        removeFile(path_);
    }
    // The lines about late blocks.
    std::vector<std::string> lateLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : readLines(path_))
            if (line.find("late audio block") != std::string::npos) lines.push_back(line);
        return lines;
    }
    // For each line about a late block: how many blocks it says were passed
    // through without waiting.
    std::vector<int> lateEpisodes() const {
        std::vector<int> episodes;
        const std::string tag = "late audio block: ";
        for (const std::string& line : lateLines()) {
            const size_t at = line.find(tag);
            if (at == std::string::npos) continue;
            const size_t counted = line.find("; ", at);
            int blocks = -1;
            if (counted == std::string::npos || std::sscanf(line.c_str() + counted + 2, "%d block", &blocks) != 1)
                ADD_FAILURE() << "a late block's line without its length: " << line;
            episodes.push_back(blocks);
        }
        return episodes;
    }

private:
    std::string path_;
};

struct LateBlockCase {
    const char* name;
    const char* settings;
    int mode;
};

std::unique_ptr<TestHost> openLate(Bundle& bundle, const LateBlockCase& c, HostConfig config = HostConfig()) {
    if (*c.settings && !writeText(bundle.path("Z4.Kestrix"), c.settings)) return nullptr;
    config.blockSize = kLateFrames;
    auto host = openBundle(bundle, config);
    if (host) host->resume();
    return host;
}

}  // namespace

class LateBlock : public ::testing::TestWithParam<LateBlockCase> {};

// The plug-in sleeps 2 s in one block. The first block that does not get the
// plug-in in time waits its bound; the host's blocks after it, while the
// plug-in still sleeps, all pass through at once, counted: a hundred of them
// return before the plug-in has finished (had each waited its 64 ms, the
// plug-in would have woken long before). Then the plug-in's output comes back
// bit for bit, in order, and the log has one line for the episode.
TEST_P(LateBlock, TheBlocksBehindItPassThroughWithoutWaitingAndThePluginsOutputComesBackInOrder) {
    const LateBlockCase& c = GetParam();
    ASSERT_TRUE(audible(lateReference())) << "a silent reference would prove nothing";
    ScratchLog log;
    SlowBlocks slow("3:2000:1");  // the plug-in's block 3 takes 2 s
    PluginRecords records;
    Bundle bundle("kx_slow");
    auto host = openLate(bundle, c);
    ASSERT_TRUE(host);
    LateStream stream(*host, c.mode);
    // With a pause after each block, so that the tarrow keeps up until then.
    while (!records.has("kx_slow slow block 3") && stream.calls() < 100) {
        stream.call();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(records.has("kx_slow slow block 3")) << "the slow block never reached the plug-in";

    const std::int32_t countedBefore = busyBypasses(*host);
    int passed = 0;
    for (int k = 0; k < 100; ++k) passed += stream.call() ? 1 : 0;
    EXPECT_FALSE(records.has("kx_slow slow block 3 done"))
        << "the plug-in finished its 2 s block while the host made 100 blocks: they waited for it";
    EXPECT_EQ(passed, 100) << "blocks behind the late one reached the busy plug-in";
    // In mode 1 the first of them may be the one that waited (the late block
    // itself was answered at once, with the output of the block before).
    const std::int32_t counted = busyBypasses(*host) - countedBefore;
    EXPECT_GE(counted, 99);
    EXPECT_LE(counted, 100);

    ASSERT_TRUE(waitForRecord(records, "kx_slow slow block 3 done", 30000)) << "the slow block never ended";
    int processed = 0;
    for (int k = 0; k < 300 && processed < 10; ++k) {
        if (!stream.call()) ++processed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(processed, 10) << "the stream did not resume after the plug-in caught up";

    // The episode's line comes from a thread of the engine, at the latest when the link ends.
    auto longEpisodes = [&log] {
        const std::vector<int> episodes = log.lateEpisodes();
        return std::count_if(episodes.begin(), episodes.end(), [](int blocks) { return blocks >= 99; });
    };
    for (int waited = 0; waited < 20000 && longEpisodes() == 0; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host.reset();
    std::string lines;
    for (const std::string& line : log.lateLines()) lines += "\n  " + line;
    EXPECT_EQ(longEpisodes(), 1) << "one log line for the episode, with its length; the late blocks' lines:" << lines;
}

// Rendering offline every block counts: the host waits for the slow block,
// and nothing is passed through.
TEST_P(LateBlock, OfflineRenderingWaitsForIt) {
    const LateBlockCase& c = GetParam();
    SlowBlocks slow("3:300:1");
    PluginRecords records;
    Bundle bundle("kx_slow");
    auto host = openLate(bundle, c, offlineHost());
    ASSERT_TRUE(host);
    LateStream stream(*host, c.mode);
    for (int k = 0; k < 8; ++k) EXPECT_FALSE(stream.call()) << "block " << k << " was passed through";
    EXPECT_TRUE(records.has("kx_slow slow block 3 done"));
    EXPECT_EQ(busyBypasses(*host), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, LateBlock,
                         ::testing::Values(LateBlockCase{"mode0", "", 0},
                                           LateBlockCase{"mode1", "PERFORMANCE_MODE=1\n", 1},
                                           LateBlockCase{"mode2", "PERFORMANCE_MODE=2\n", 2}),
                         [](const ::testing::TestParamInfo<LateBlockCase>& info) { return std::string(info.param.name); });

// The engine's record of late blocks keeps a fixed ring for the audio thread:
// episodes beyond it are not lost from the log but summed up in one line, and
// no episode is written twice.
TEST(LateBlockLog, EpisodesBeyondItsRingAreSummedUpAndNoneIsReportedTwice) {
    kx::LateBlockLog log;
    const int total = kx::LateBlockLog::kCapacity + 3;
    for (int i = 1; i <= total; ++i) {
        kx::LateBlockLog::Episode e;
        e.waitedMs = 64;
        e.blocks = i;
        e.frames = 64 * i;
        e.sampleRate = 44100;
        log.record(e);
    }
    const std::vector<std::string> lines = log.takeLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kx::LateBlockLog::kCapacity) + 1);
    EXPECT_EQ(lines[0], "late audio block: no answer within 64 ms, that block passed through; 1 block after it (64 frames, "
                        "1.5 ms of audio at 44100 Hz) passed through without waiting until the plug-in had finished it");
    EXPECT_NE(lines[kx::LateBlockLog::kCapacity - 1].find("; 16 blocks after it (1024 frames"), std::string::npos)
        << lines[kx::LateBlockLog::kCapacity - 1];
    // The three that found the ring full: 17 + 18 + 19 blocks.
    EXPECT_NE(lines.back().find("3 more episodes (54 blocks"), std::string::npos) << lines.back();
    EXPECT_TRUE(log.takeLines().empty());
    kx::LateBlockLog::Episode busy;
    busy.blocks = 2;
    busy.frames = 128;
    log.record(busy);
    const std::vector<std::string> next = log.takeLines();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], "late audio block: the plug-in was still busy with a block; 2 blocks after it (128 frames) passed "
                       "through without waiting until the plug-in had finished it");
}
