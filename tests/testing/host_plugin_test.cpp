// The test host with the test plug-ins, in one process: every later
// end-to-end test stands on these answers, so they are checked against
// formulas worked out here, not against the plug-ins' own code paths.
#include "KxStateChunk.h"
#include "Render.h"
#include "TestHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace kxhost;
using namespace vst;

namespace {

// Loads a test plug-in from the build folder; a failure is recorded with the loader's error text
// and gives null, so callers follow with ASSERT_TRUE.
std::unique_ptr<TestHost> loadPlugin(const std::string& name, HostConfig config = HostConfig()) {
    std::unique_ptr<TestHost> host(new TestHost(config));
    std::string error;
    if (!host->load(kxtest::binDir() + kxtest::pluginFile(name), &error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    // Opened only after a successful load.
    host->open();
    return host;
}

// Exact whole-line match, not a substring search.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// A missing file's error must name the path; a library without an entry point must say so; neither
// failure may leave an effect behind.
TEST(TestHost, LoadFailuresSayWhy) {
    TestHost host;
    std::string error;
    const std::string missing = kxtest::binDir() + kxtest::pluginFile("kx_missing");
    EXPECT_FALSE(host.load(missing, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;

    EXPECT_FALSE(host.load(kxtest::binDir() + kxtest::pluginFile("kx_noentry"), &error));
    EXPECT_NE(error.find("no entry point"), std::string::npos) << error;
    EXPECT_EQ(host.effect(), nullptr);
}

// Gain's display "1.000" and the third parameter's "50.000" are the default program's values as
// the plug-in formats them.
TEST(EffectPlugin, ReportsItsProperties) {
    auto host = loadPlugin("kx_effect");
    ASSERT_TRUE(host);
    const PluginInfo info = host->info();
    EXPECT_EQ(info.effectName, "kx_effect");
    EXPECT_EQ(info.vendorString, "Kestrix Test Plug-ins");
    EXPECT_EQ(info.uniqueID, fourCC('K', 'x', 'E', 'f'));
    EXPECT_EQ(info.numInputs, 2);
    EXPECT_EQ(info.numOutputs, 2);
    EXPECT_EQ(info.category, kPlugCategEffect);
    EXPECT_EQ(info.flags & (effFlagsCanReplacing | effFlagsCanDoubleReplacing),
              effFlagsCanReplacing | effFlagsCanDoubleReplacing);
    ASSERT_EQ(info.parameters.size(), 3u);
    EXPECT_EQ(info.parameters[0].name, "Gain");
    EXPECT_EQ(info.parameters[0].label, "x");
    EXPECT_EQ(info.parameters[0].display, "1.000");
    EXPECT_EQ(info.parameters[2].display, "50.000");
    EXPECT_EQ(info.programNames, (std::vector<std::string>{"Unity", "Warm", "Left", "Hot"}));
}

// An edit changes the current program: Drive set to 0.25 in Hot and its rename to "Mine" survive a
// switch to Unity (Drive 0) and back.
TEST(EffectPlugin, ParametersFollowTheProgram) {
    auto host = loadPlugin("kx_effect");
    ASSERT_TRUE(host);
    host->dispatch(effSetProgram, 0, 3);
    EXPECT_EQ(host->dispatch(effGetProgram), 3);
    EXPECT_FLOAT_EQ(host->getParameter(1), 0.8f);
    host->setParameter(1, 0.25f);
    EXPECT_EQ(host->getParameter(1), 0.25f);
    // A writable buffer, since the name travels through a pointer argument.
    char name[64] = "Mine";
    host->dispatch(effSetProgramName, 0, 0, name);
    host->dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(host->getParameter(1), 0.0f);
    EXPECT_EQ(host->info().programNames[3], "Mine");
    host->dispatch(effSetProgram, 0, 3);
    EXPECT_EQ(host->getParameter(1), 0.25f);
}

// kx_effect's output for a few input samples, worked out by hand from its
// documented formula, not from its code:
//   s = x * 2*Gain,  y = s - Drive * s^3 / 3,
//   left *= min(1, 2 - 2*Balance), right *= min(1, 2*Balance).
// Programs (Gain, Drive, Balance): Unity (0.5, 0, 0.5) and Left (0.5, 0, 0.25)
// give y = x, Left halves the right channel; Warm (0.6, 0.3, 0.5) gives
// s = 1.2x, y = s - 0.1 s^3; Hot (0.9, 0.8, 0.5) gives s = 1.8x,
// y = s - 0.8/3 s^3. E.g. Warm at x = 0.5: s = 0.6, y = 0.6 - 0.0216 = 0.5784;
// Hot at x = -0.8: s = -1.44, s^3 = -2.985984, y = -1.44 + 0.7962624 = -0.6437376.
// The plug-in computes in float (or double) from float parameters: it stays
// within kEffectTolerance of these exact values (worst case about 2e-7).
constexpr int kEffectInputs = 5;  // not a divisor of any block size below
// The five input values, chosen so that 1.0 and -0.8 reach the cubic term clearly.
const double kEffectInput[kEffectInputs] = {0.5, -0.25, 0.1, 1.0, -0.8};
// Absolute tolerance per sample, about five times the worst error described above.
constexpr double kEffectTolerance = 1e-6;

// Expected output for each input value of one program, named so the test can check that program
// index and row agree.
struct EffectExpected {
    const char* program;
    double left[kEffectInputs];   // output of the left channel for kEffectInput[i]
    double right[kEffectInputs];  // output of the right channel for kEffectInput[i]
};

// Rows follow the program numbers 0 to 3; e.g. Warm at x = 1.0: s = 1.2, s^3 = 1.728, y = 1.2 -
// 0.1728 = 1.0272; Hot at x = 1.0: s = 1.8, y = 1.8 - 0.8/3 * 5.832 = 0.2448; Left: right *=
// min(1, 0.5) = 0.5.
const EffectExpected kEffectExpected[] = {
    {"Unity", {0.5, -0.25, 0.1, 1.0, -0.8}, {0.5, -0.25, 0.1, 1.0, -0.8}},
    {"Warm", {0.5784, -0.2973, 0.1198272, 1.0272, -0.8715264}, {0.5784, -0.2973, 0.1198272, 1.0272, -0.8715264}},
    {"Left", {0.5, -0.25, 0.1, 1.0, -0.8}, {0.25, -0.125, 0.05, 0.5, -0.4}},
    {"Hot", {0.7056, -0.4257, 0.1784448, 0.2448, -0.6437376}, {0.7056, -0.4257, 0.1784448, 0.2448, -0.6437376}},
};

// The input of frame i: the left channel steps through kEffectInput, the
// right one runs a step ahead, so that a swap of the channels shows.
int effectInputIndex(int channel, int64_t frame) { return static_cast<int>((frame + channel) % kEffectInputs); }

// program indexes kEffectExpected and the plug-in's programs alike; block is the frame count per
// process call.
struct EffectCase {
    int program;
    ProcessCall call;
    int32 block;
};

class EffectOutput : public ::testing::TestWithParam<EffectCase> {};

// Renders 3000 frames of the repeating input in blocks and compares every sample of both channels
// with the table, so an error at a block boundary shows.
TEST_P(EffectOutput, FollowsTheFormulaForEveryCallAndBlockSize) {
    const EffectCase c = GetParam();
    const EffectExpected& e = kEffectExpected[c.program];
    auto host = loadPlugin("kx_effect");
    ASSERT_TRUE(host);
    host->dispatch(effSetProgram, 0, c.program);
    ASSERT_EQ(host->info().programNames[static_cast<size_t>(c.program)], e.program);

    // 3000 frames are no whole number of the blocks used: 441 gives six full blocks and one of
    // 354.
    const int64_t frames = 3000;
    Audio input;
    input.channels.assign(2, std::vector<double>(static_cast<size_t>(frames)));
    for (int ch = 0; ch < 2; ++ch)
        for (int64_t i = 0; i < frames; ++i)
            input.channels[ch][static_cast<size_t>(i)] = kEffectInput[effectInputIndex(ch, i)];
    RenderOptions options;
    options.call = c.call;
    options.blockSize = c.block;
    // Processing is enabled before the first process call.
    host->resume();
    const Audio out = render(*host, input, options);
    ASSERT_EQ(out.frames(), frames);

    // Frame 4 of the right channel, for example, uses index (4 + 1) % 5 = 0, the input 0.5.
    for (int ch = 0; ch < 2; ++ch)
        for (int64_t i = 0; i < frames; ++i) {
            const int k = effectInputIndex(ch, i);
            const double expected = ch == 0 ? e.left[k] : e.right[k];
            ASSERT_NEAR(out.channels[ch][static_cast<size_t>(i)], expected, kEffectTolerance)
                << e.program << " channel " << ch << " frame " << i << " input " << kEffectInput[k];
        }
}

// Each program appears at least once, each process call at least twice, and block sizes range from
// 1 to 512.
INSTANTIATE_TEST_SUITE_P(
    ProgramsCallsBlocks, EffectOutput,
    ::testing::Values(EffectCase{0, ProcessCall::Replacing, 512}, EffectCase{1, ProcessCall::Replacing, 1},
                      EffectCase{2, ProcessCall::Replacing, 441}, EffectCase{3, ProcessCall::Replacing, 64},
                      EffectCase{3, ProcessCall::Accumulating, 441}, EffectCase{1, ProcessCall::Accumulating, 512},
                      EffectCase{3, ProcessCall::DoubleReplacing, 441},
                      EffectCase{2, ProcessCall::DoubleReplacing, 1}));

// Accumulating calls add to what is already in the output, so the buffers start at 0.25 and frame
// 0 on the left must read 0.25 + 0.5784 = 0.8284 under Warm.
TEST(EffectPlugin, AccumulatingCallAddsToTheOutputs) {
    auto host = loadPlugin("kx_effect");
    ASSERT_TRUE(host);
    host->dispatch(effSetProgram, 0, 1);
    const EffectExpected& e = kEffectExpected[1];
    // Eight frames, so the five-value input pattern wraps within one call.
    float inL[8], inR[8], outL[8], outR[8];
    for (int i = 0; i < 8; ++i) {
        inL[i] = static_cast<float>(kEffectInput[effectInputIndex(0, i)]);
        inR[i] = static_cast<float>(kEffectInput[effectInputIndex(1, i)]);
        outL[i] = outR[i] = 0.25f;
    }
    void* in[] = {inL, inR};
    void* out[] = {outL, outR};
    host->process(ProcessCall::Accumulating, in, out, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(outL[i], 0.25 + e.left[effectInputIndex(0, i)], kEffectTolerance) << i;
        EXPECT_NEAR(outR[i], 0.25 + e.right[effectInputIndex(1, i)], kEffectTolerance) << i;
    }
}

// Each note is given as key, velocity, start frame and length, so key 60 sounds from frame 1000 to
// 4000 and key 67 from 2500 to 3500.
TEST(InstrumentPlugin, NotesBecomeSoundAndTheEventsComeBackWithTheirFrames) {
    auto host = loadPlugin("kx_instrument");
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->effect()->flags & effFlagsIsSynth);
    EXPECT_EQ(host->effect()->numInputs, 0);

    // Blocks of 256 frames, so the note events fall inside different blocks.
    RenderOptions options;
    options.blockSize = 256;
    options.notes = {{60, 100, 1000, 3000}, {67, 80, 2500, 1000}};
    // A single silent channel sets the length (6000 frames) and the sample rate; the instrument
    // ignores its input and writes two channels.
    Audio input;
    input.sampleRate = 44100;
    input.channels.assign(1, std::vector<double>(6000));
    host->resume();
    const Audio out = render(*host, input, options);

    auto silent = [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i)
            if (out.channels[0][i] != 0 || out.channels[1][i] != 0) return false;
        return true;
    };
    // Nothing may sound before the first note starts or after both have ended.
    EXPECT_TRUE(silent(0, 1000));
    EXPECT_FALSE(silent(1000, 1100));
    EXPECT_TRUE(silent(4000, 6000));  // both notes are off by frame 4000
    // The right channel must equal half the left rounded to float, exactly, at every frame.
    for (int64_t i = 0; i < 6000; ++i) EXPECT_EQ(out.channels[1][i], static_cast<double>(static_cast<float>(out.channels[0][i] * 0.5)));

    // Sent back in the block they arrived in, with the same delta frames.
    const std::vector<MidiEventRecord> midi = host->midiOut();
    struct Expected {
        int64_t frame;
        int status, key;
    };
    // With blocks of 256, each event's delta is its frame modulo 256: 1000 gives 232, 2500 gives
    // 196, 3500 gives 172 and 4000 gives 160.
    const Expected expected[] = {{1000, 0x90, 60}, {2500, 0x90, 67}, {3500, 0x80, 67}, {4000, 0x80, 60}};
    ASSERT_EQ(midi.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(midi[i].frame, expected[i].frame) << i;
        EXPECT_EQ(midi[i].deltaFrames, expected[i].frame % 256) << i;
        EXPECT_EQ(midi[i].data[0], expected[i].status) << i;
        EXPECT_EQ(midi[i].data[1], expected[i].key) << i;
    }
}

// Each call kind gets a fresh instance, so no voice state carries over; the double render rounded
// to float must equal the single render bit for bit.
TEST(InstrumentPlugin, SingleAndDoublePrecisionAgree) {
    RenderOptions options;
    options.notes = {{57, 127, 10, 900}, {69, 64, 300, 500}};
    Audio input;
    input.sampleRate = 44100;
    input.channels.assign(1, std::vector<double>(1500));
    Audio single, twice;
    for (ProcessCall call : {ProcessCall::Replacing, ProcessCall::DoubleReplacing}) {
        auto host = loadPlugin("kx_instrument");
        ASSERT_TRUE(host);
        host->resume();
        options.call = call;
        (call == ProcessCall::Replacing ? single : twice) = render(*host, input, options);
    }
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < 1500; ++i)
            ASSERT_EQ(single.channels[ch][i], static_cast<double>(static_cast<float>(twice.channels[ch][i]))) << i;
}

// size is the chunk length the plug-in is told to produce; preset is passed to getChunk and
// setChunk as given.
struct ChunkCase {
    size_t size;
    bool preset;
};

class StateChunk : public ::testing::TestWithParam<ChunkCase> {};

// The chunk size is set through a vendor-specific call; program 1 and parameter 2 = 0.625 are set
// before the chunk is taken; a fresh instance must accept it and give back the same bytes.
TEST_P(StateChunk, RoundTripsByteForByteIntoAFreshInstance) {
    const ChunkCase c = GetParam();
    auto source = loadPlugin("kx_state");
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->effect()->flags & effFlagsProgramChunks);
    ASSERT_EQ(source->dispatch(effVendorSpecific, kxtest::kStateSetChunkSize, static_cast<VstIntPtr>(c.size)), 1);
    source->dispatch(effSetProgram, 0, 1);
    source->setParameter(2, 0.625f);
    const std::vector<unsigned char> chunk = source->getChunk(c.preset);
    ASSERT_EQ(chunk.size(), c.size);

    auto target = loadPlugin("kx_state");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->setChunk(chunk, c.preset), 1);
    EXPECT_TRUE(target->getChunk(c.preset) == chunk);
    // Only chunks of at least 24 + 4 * parameters * programs bytes are expected to carry the
    // program and parameter values; smaller ones are checked for the byte round trip alone.
    if (c.size >= 24 + 4 * kxtest::kStateNumParams * kxtest::kStateNumPrograms) {
        EXPECT_EQ(target->dispatch(effGetProgram), 1);
        EXPECT_EQ(target->getParameter(2), 0.625f);
    }
}

// From 1 byte up to 16u << 20 = 16,777,216 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, StateChunk,
                         ::testing::Values(ChunkCase{1, true}, ChunkCase{1, false}, ChunkCase{100, true},
                                           ChunkCase{100000, false}, ChunkCase{100000, true},
                                           ChunkCase{16u << 20, false}));

// The plug-in writes a log when KESTRIX_PLUGIN_LOG names a file; the host's configured answers
// must appear in it, e.g. "host 34 777" for the vendor version and "dispatcher 10 0 0 48000" for
// the sample rate.
TEST(PluginLog, RecordsCallsArgumentsAndTheHostsAnswers) {
    const std::string log = kxtest::tempPath("kx-plugin-log", ".txt");
    // Set before loading, so the log covers the calls made while opening.
    kxtest::setEnv("KESTRIX_PLUGIN_LOG", log.c_str());
    HostConfig config;
    config.productString = "Unit Host";
    config.vendorString = "Acme";
    config.vendorVersion = 777;
    config.sampleRate = 48000;
    config.blockSize = 256;
    // A canDo answer of -1 for "sendVstEvents" must show in the log as "host 37 -1 sendVstEvents".
    config.canDo["sendVstEvents"] = -1;
    {
        auto host = loadPlugin("kx_effect", config);
        ASSERT_TRUE(host);
        host->dispatch(effSetProgram, 0, 2);
        host->setParameter(1, 0.25f);
        // The opt value 0.5 is logged with the call, as in "dispatcher 44 0 1 0.5".
        host->dispatch(effSetBypass, 0, 1, nullptr, 0.5f);

        std::vector<int32> asked;
        // Every host callback made so far must have come on the test's own thread.
        for (const CallbackRecord& r : host->callbacks()) {
            asked.push_back(r.opcode);
            EXPECT_EQ(r.thread, std::this_thread::get_id());
        }
        for (int32 op : {audioMasterGetProductString, audioMasterGetVendorString, audioMasterCanDo})
            EXPECT_NE(std::find(asked.begin(), asked.end(), op), asked.end()) << op;
    }
    // The host was destroyed at the end of the block above; the variable is cleared before the log
    // is read so later loads do not write to it.
    kxtest::setEnv("KESTRIX_PLUGIN_LOG", nullptr);
    const std::vector<std::string> lines = kxtest::readLines(log);
    kxtest::removeFile(log);
    for (const char* expected :
         {"kx_effect dispatcher 0 0 0 0", "kx_effect host 33 1 Unit Host", "kx_effect host 32 1 Acme",
          "kx_effect host 34 777", "kx_effect host 16 48000", "kx_effect host 17 256",
          "kx_effect host 38 1", "kx_effect host 37 -1 sendVstEvents", "kx_effect dispatcher 10 0 0 48000",
          "kx_effect dispatcher 2 0 2 0", "kx_effect program 2", "kx_effect setParameter 1 0.25",
          "kx_effect dispatcher 44 0 1 0.5", "kx_effect dispatcher 1 0 0 0"})
        EXPECT_TRUE(contains(lines, expected)) << "missing: " << expected;
}
