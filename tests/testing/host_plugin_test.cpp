// The test host with the test plug-ins, in one process: every later
// end-to-end test stands on these answers, so they are checked against
// formulas worked out here, not against the plug-ins' own code paths.
#include "KxEffectFormula.h"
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

std::unique_ptr<TestHost> loadPlugin(const std::string& name, HostConfig config = HostConfig()) {
    std::unique_ptr<TestHost> host(new TestHost(config));
    std::string error;
    if (!host->load(kxtest::binDir() + kxtest::pluginFile(name), &error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    host->open();
    return host;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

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

TEST(EffectPlugin, ParametersFollowTheProgram) {
    auto host = loadPlugin("kx_effect");
    ASSERT_TRUE(host);
    host->dispatch(effSetProgram, 0, 3);
    EXPECT_EQ(host->dispatch(effGetProgram), 3);
    EXPECT_FLOAT_EQ(host->getParameter(1), 0.8f);
    host->setParameter(1, 0.25f);
    EXPECT_EQ(host->getParameter(1), 0.25f);
    char name[64] = "Mine";
    host->dispatch(effSetProgramName, 0, 0, name);
    host->dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(host->getParameter(1), 0.0f);
    EXPECT_EQ(host->info().programNames[3], "Mine");
    host->dispatch(effSetProgram, 0, 3);
    EXPECT_EQ(host->getParameter(1), 0.25f);
}

struct EffectCase {
    int program;
    ProcessCall call;
    int32 block;
};

class EffectOutput : public ::testing::TestWithParam<EffectCase> {};

TEST_P(EffectOutput, FollowsTheFormulaForEveryCallAndBlockSize) {
    const EffectCase c = GetParam();
    auto host = loadPlugin("kx_effect");
    ASSERT_TRUE(host);
    host->dispatch(effSetProgram, 0, c.program);
    float params[kxtest::kEffectNumParams];
    for (int i = 0; i < kxtest::kEffectNumParams; ++i) params[i] = host->getParameter(i);

    Audio input;
    ASSERT_TRUE(makeSignal("noise", 2, 3000, 44100, &input));
    RenderOptions options;
    options.call = c.call;
    options.blockSize = c.block;
    host->resume();
    const Audio out = render(*host, input, options);
    ASSERT_EQ(out.frames(), 3000);

    const kxtest::EffectGains<float> gf(params);
    const kxtest::EffectGains<double> gd(params);
    for (int ch = 0; ch < 2; ++ch)
        for (int64_t i = 0; i < 3000; ++i) {
            const double x = input.channels[ch][i];
            const double expected = c.call == ProcessCall::DoubleReplacing
                                        ? gd.apply(x, ch)
                                        : static_cast<double>(gf.apply(static_cast<float>(x), ch));
            ASSERT_EQ(out.channels[ch][i], expected) << "channel " << ch << " frame " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(
    ProgramsCallsBlocks, EffectOutput,
    ::testing::Values(EffectCase{0, ProcessCall::Replacing, 512}, EffectCase{1, ProcessCall::Replacing, 1},
                      EffectCase{2, ProcessCall::Replacing, 441}, EffectCase{3, ProcessCall::Replacing, 64},
                      EffectCase{3, ProcessCall::Accumulating, 441}, EffectCase{1, ProcessCall::Accumulating, 512},
                      EffectCase{3, ProcessCall::DoubleReplacing, 441},
                      EffectCase{2, ProcessCall::DoubleReplacing, 1}));

TEST(EffectPlugin, AccumulatingCallAddsToTheOutputs) {
    auto host = loadPlugin("kx_effect");
    ASSERT_TRUE(host);
    host->dispatch(effSetProgram, 0, 1);
    float params[kxtest::kEffectNumParams];
    for (int i = 0; i < kxtest::kEffectNumParams; ++i) params[i] = host->getParameter(i);
    float inL[8], inR[8], outL[8], outR[8];
    for (int i = 0; i < 8; ++i) {
        inL[i] = 0.1f * static_cast<float>(i);
        inR[i] = -0.05f * static_cast<float>(i);
        outL[i] = outR[i] = 0.25f;
    }
    void* in[] = {inL, inR};
    void* out[] = {outL, outR};
    host->process(ProcessCall::Accumulating, in, out, 8);
    const kxtest::EffectGains<float> g(params);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(outL[i], 0.25f + g.apply(inL[i], 0));
        EXPECT_EQ(outR[i], 0.25f + g.apply(inR[i], 1));
    }
}

TEST(InstrumentPlugin, NotesBecomeSoundAndTheEventsComeBackWithTheirFrames) {
    auto host = loadPlugin("kx_instrument");
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->effect()->flags & effFlagsIsSynth);
    EXPECT_EQ(host->effect()->numInputs, 0);

    RenderOptions options;
    options.blockSize = 256;
    options.notes = {{60, 100, 1000, 3000}, {67, 80, 2500, 1000}};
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
    EXPECT_TRUE(silent(0, 1000));
    EXPECT_FALSE(silent(1000, 1100));
    EXPECT_TRUE(silent(4000, 6000));  // both notes are off by frame 4000
    for (int64_t i = 0; i < 6000; ++i) EXPECT_EQ(out.channels[1][i], static_cast<double>(static_cast<float>(out.channels[0][i] * 0.5)));

    // Sent back in the block they arrived in, with the same delta frames.
    const std::vector<MidiEventRecord> midi = host->midiOut();
    struct Expected {
        int64_t frame;
        int status, key;
    };
    const Expected expected[] = {{1000, 0x90, 60}, {2500, 0x90, 67}, {3500, 0x80, 67}, {4000, 0x80, 60}};
    ASSERT_EQ(midi.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(midi[i].frame, expected[i].frame) << i;
        EXPECT_EQ(midi[i].deltaFrames, expected[i].frame % 256) << i;
        EXPECT_EQ(midi[i].data[0], expected[i].status) << i;
        EXPECT_EQ(midi[i].data[1], expected[i].key) << i;
    }
}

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

struct ChunkCase {
    size_t size;
    bool preset;
};

class StateChunk : public ::testing::TestWithParam<ChunkCase> {};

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
    if (c.size >= 24 + 4 * kxtest::kStateNumParams * kxtest::kStateNumPrograms) {
        EXPECT_EQ(target->dispatch(effGetProgram), 1);
        EXPECT_EQ(target->getParameter(2), 0.625f);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StateChunk,
                         ::testing::Values(ChunkCase{1, true}, ChunkCase{1, false}, ChunkCase{100, true},
                                           ChunkCase{100000, false}, ChunkCase{100000, true},
                                           ChunkCase{16u << 20, false}));

TEST(PluginLog, RecordsCallsArgumentsAndTheHostsAnswers) {
    const std::string log = kxtest::tempPath("kx-plugin-log", ".txt");
    kxtest::setEnv("KESTRIX_PLUGIN_LOG", log.c_str());
    HostConfig config;
    config.productString = "Unit Host";
    config.vendorString = "Acme";
    config.vendorVersion = 777;
    config.sampleRate = 48000;
    config.blockSize = 256;
    config.canDo["sendVstEvents"] = -1;
    {
        auto host = loadPlugin("kx_effect", config);
        ASSERT_TRUE(host);
        host->dispatch(effSetProgram, 0, 2);
        host->setParameter(1, 0.25f);
        host->dispatch(effSetBypass, 0, 1, nullptr, 0.5f);

        std::vector<int32> asked;
        for (const CallbackRecord& r : host->callbacks()) {
            asked.push_back(r.opcode);
            EXPECT_EQ(r.thread, std::this_thread::get_id());
        }
        for (int32 op : {audioMasterGetProductString, audioMasterGetVendorString, audioMasterCanDo})
            EXPECT_NE(std::find(asked.begin(), asked.end(), op), asked.end()) << op;
    }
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
