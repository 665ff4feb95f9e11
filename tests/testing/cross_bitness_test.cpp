// A test plug-in built 32-bit and run by the 32-bit test host renders the
// same samples, bit for bit, as its 64-bit build run by the 64-bit test host.
// Both builds compute with SSE2 and the plug-ins use basic arithmetic only,
// so no tolerance is needed; a difference means a build or ABI fault.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// name labels the test instance; plugin is the base name given to pluginFile; options go after the
// output path; midi asks for the host's MIDI output file.
struct RenderCase {
    const char* name;
    const char* plugin;
    std::vector<std::string> options;
    bool midi;
};

// Each instance renders one RenderCase twice, once per bitness, and compares the results.
class CrossBitness : public ::testing::TestWithParam<RenderCase> {};

// dir is joined to the file names by plain concatenation; the host renders in blocks of 300
// frames, and a run taking over 60 s counts as failed (-1).
int renderWith(const std::string& dir, const RenderCase& c, const std::string& wav, const std::string& midi) {
    std::vector<std::string> argv = {dir + kxtest::programFile("kxhost"), "--block", "300", "render",
                                     dir + kxtest::pluginFile(c.plugin), wav};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    if (c.midi) {
        argv.push_back("--midi-out");
        argv.push_back(midi);
    }
    return kxtest::runProcess(argv, 60000);
}

}  // namespace

// The 32-bit render uses the host and plug-in in the peer folder, the 64-bit render those in this
// build's own folder, with identical arguments apart from the output files.
TEST_P(CrossBitness, RendersTheSameSamples) {
    const RenderCase& c = GetParam();
    const std::string peer = kxtest::peerBinDir();
    ASSERT_FALSE(peer.empty());
    const std::string wav32 = kxtest::tempPath("kx-32", ".wav"), wav64 = kxtest::tempPath("kx-64", ".wav");
    const std::string midi32 = kxtest::tempPath("kx-32", ".txt"), midi64 = kxtest::tempPath("kx-64", ".txt");
    ASSERT_EQ(renderWith(peer, c, wav32, midi32), 0) << "32-bit host in " << peer;
    ASSERT_EQ(renderWith(kxtest::binDir(), c, wav64, midi64), 0);

    const std::vector<unsigned char> a = kxtest::readBytes(wav32), b = kxtest::readBytes(wav64);
    // The whole files must match, including their first 44 bytes, and must be longer than 44 +
    // 4000 bytes.
    EXPECT_GT(a.size(), 44u + 4000u);
    EXPECT_TRUE(a == b) << "the two builds differ";
    bool audible = false;
    // The silence check looks only past the first 44 bytes, at any nonzero byte.
    for (size_t i = 44; i < a.size() && !audible; ++i) audible = a[i] != 0;
    EXPECT_TRUE(audible) << "the render is silent: the comparison would prove nothing";
    if (c.midi) {
        // The instrument cases each send two notes, so a note-on and a note-off for each give 4
        // lines.
        EXPECT_EQ(kxtest::readLines(midi32), kxtest::readLines(midi64));
        EXPECT_EQ(kxtest::readLines(midi32).size(), 4u);
        // The files are removed only when the asserts above passed, since a failed ASSERT returns
        // early.
        kxtest::removeFile(midi32);
        kxtest::removeFile(midi64);
    }
    kxtest::removeFile(wav32);
    kxtest::removeFile(wav64);
}

// Covers each test plug-in with single and double precision, the accumulating call, programs,
// parameters and notes; the last lambda names each instance after RenderCase::name.
INSTANTIATE_TEST_SUITE_P(
    Plugins, CrossBitness,
    ::testing::Values(
        RenderCase{"effect", "kx_effect", {"--signal", "noise", "--frames", "5000", "--program", "3"}, false},
        RenderCase{"effect_double", "kx_effect", {"--signal", "sine", "--frames", "5000", "--double", "--param", "1=0.4"}, false},
        RenderCase{"effect_accumulating", "kx_effect", {"--signal", "saw", "--frames", "5000", "--accumulate"}, false},
        RenderCase{"instrument", "kx_instrument", {"--frames", "6000", "--note", "60,100,10,3000", "--note", "72,60,2000,2500"}, true},
        RenderCase{"instrument_double", "kx_instrument", {"--frames", "6000", "--double", "--note", "48,127,0,5000", "--note", "55,90,700,100"}, true},
        RenderCase{"state", "kx_state", {"--signal", "noise", "--frames", "5000", "--param", "0=0.7"}, false}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });
