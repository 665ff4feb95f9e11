// Probe mode: a tool learns a plug-in's identity from a tarrow started with
// "ANALYZE", through the memory "542" and the semaphore "784567".
#include "LinkNames.h"
#include "MLProcess.h"
#include "MLSemaphore.h"
#include "MLSharedMemory.h"
#include "PluginBlock.h"
#include "TestSupport.h"
#include "VstAbi.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace kxtest;

namespace {

// What probe() reads back once the probe process has ended; loaded stays -1 only when the probe
// objects could not be created, so no expected case can match then.
struct ProbeAnswer {
    bool reported;
    int loaded;
    std::int32_t uniqueId, flags;
};

// Order matters: the memory, the semaphore and the plug-in path in the block all exist before
// Z4_core.exe is launched with the probe argument. runProcess bounds the run at 30 s, and the
// fields are read after it returns.
ProbeAnswer probe(const std::string& pluginPath) {
    MLSharedMemory memory;
    MLSemaphore done;
    ProbeAnswer answer{false, -1, 0, 0};
    if (!memory.create(kx::kProbeMemoryName, static_cast<int>(kx::probe::kSize)) ||
        done.create(kx::kProbeSemaphoreName, true) == false) {
        ADD_FAILURE() << "cannot create the probe objects";
        return answer;
    }
    const kx::PluginBlockView view(memory.data(), kx::probe::kSize);
    view.setText(kx::probe::PluginPath, pluginPath);
    const int exitCode = runProcess({peerBinDir() + "Z4_core.exe", kx::kProbeArgument}, 30000);
    EXPECT_EQ(exitCode, 0);
    // A zero timeout polls without blocking, because the process has already ended; reported is
    // true only if the semaphore was signalled before that.
    answer.reported = done.wait(0) == MLSemaphore::Signalled;
    answer.loaded = view.get(kx::probe::Loaded);
    answer.uniqueId = view.get(kx::probe::UniqueId);
    answer.flags = view.get(kx::probe::Flags);
    return answer;
}

}  // namespace

// Expected answer per plug-in; a plug-in that is not loaded must leave loaded, uniqueId and flags
// all at 0.
struct ProbeCase {
    const char* plugin;
    int loaded;
    std::int32_t uniqueId, flags;
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, ReportsOnlyAValidOpenablePlugin) {
    const ProbeCase c = GetParam();
    const ProbeAnswer a = probe(peerBinDir() + pluginFile(c.plugin));
    EXPECT_TRUE(a.reported);
    EXPECT_EQ(a.loaded, c.loaded);
    EXPECT_EQ(a.uniqueId, c.uniqueId);
    EXPECT_EQ(a.flags, c.flags);
}

// kx_effect reports both replacing flags and kx_main_only only effFlagsCanReplacing; the shell,
// the plug-in without an id and the one without an entry point are all reported as not loaded.
INSTANTIATE_TEST_SUITE_P(
    Plugins, Probe,
    ::testing::Values(ProbeCase{"kx_effect", 1, vst::fourCC('K', 'x', 'E', 'f'),
                                vst::effFlagsCanReplacing | vst::effFlagsCanDoubleReplacing},
                      ProbeCase{"kx_main_only", 1, vst::fourCC('K', 'x', 'V', 'a'), vst::effFlagsCanReplacing},
                      ProbeCase{"kx_shell", 0, 0, 0}, ProbeCase{"kx_no_id", 0, 0, 0},
                      ProbeCase{"kx_noentry", 0, 0, 0}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.plugin); });

// A tagged probe answers through the objects of its tag, so that several run
// at once, and also reports the plug-in's category, name and vendor, or why
// it did not load it (Refusal, and Failure with what goes with it).
struct TaggedCase {
    const char* plugin;
    int loaded;
    std::int32_t uniqueId, category;
    const char* name;
    const char* vendor;
    // Refusal holds the probe's reason code, kNotRefused for a loaded plug-in; failure is the text
    // that goes with it, here the missing library's file name.
    int refusal;
    std::string failure;
};

class TaggedProbe : public ::testing::TestWithParam<TaggedCase> {};

TEST_P(TaggedProbe, ReportsCategoryNameAndVendorThroughItsOwnObjects) {
    const TaggedCase c = GetParam();
    // The tag is this process's id, "t" and the fourth character of the plug-in name; for example
    // "kx_effect" gives "<pid>te". The memory and semaphore names are derived from it.
    const std::string tag = std::to_string(mlCurrentProcessId()) + "t" + c.plugin[3];
    MLSharedMemory memory;
    MLSemaphore done;
    ASSERT_TRUE(memory.create(kx::probeMemoryName(tag), static_cast<int>(kx::probe::kExtendedSize)));
    ASSERT_TRUE(done.create(kx::probeSemaphoreName(tag), true));
    const kx::PluginBlockView view(memory.data(), kx::probe::kExtendedSize);
    view.setText(kx::probe::PluginPath, peerBinDir() + pluginFile(c.plugin));
    // Stale text in Name, Failure and Vendor makes each comparison below prove that the probe
    // wrote the field and did not just leave a zeroed block.
    view.setText(kx::probe::Name, "left from before");
    view.setText(kx::probe::Failure, "left from before");
    view.setText(kx::probe::Vendor, "left from before");
    EXPECT_EQ(runProcess({peerBinDir() + "Z4_core.exe", kx::probeArgument(tag)}, 30000), 0);
    EXPECT_EQ(done.wait(0), MLSemaphore::Signalled);
    EXPECT_EQ(view.get(kx::probe::Loaded), c.loaded);
    EXPECT_EQ(view.get(kx::probe::UniqueId), c.uniqueId);
    // Category, name and vendor are checked only for loaded plug-ins; refusal and failure are
    // checked in every case.
    if (c.loaded) {
        EXPECT_EQ(view.get(kx::probe::Category), c.category);
        EXPECT_EQ(view.text(kx::probe::Name), c.name);
        EXPECT_EQ(view.text(kx::probe::Vendor), c.vendor);
    }
    EXPECT_EQ(view.get(kx::probe::Refusal), c.refusal);
    EXPECT_EQ(view.text(kx::probe::Failure), c.failure);
}

// kx_needs_absent is refused as kMissingLibrary, and Failure must name the absent library's file.
INSTANTIATE_TEST_SUITE_P(
    Plugins, TaggedProbe,
    ::testing::Values(TaggedCase{"kx_effect", 1, vst::fourCC('K', 'x', 'E', 'f'), vst::kPlugCategEffect, "kx_effect",
                                 "Kestrix Test Plug-ins", kx::probe::kNotRefused, ""},
                      TaggedCase{"kx_instrument", 1, vst::fourCC('K', 'x', 'I', 'n'), vst::kPlugCategSynth,
                                 "kx_instrument", "Kestrix Test Plug-ins", kx::probe::kNotRefused, ""},
                      TaggedCase{"kx_shell", 0, 0, 0, "", "", kx::probe::kShell, ""},
                      TaggedCase{"kx_no_id", 0, 0, 0, "", "", kx::probe::kNoUniqueId, ""},
                      TaggedCase{"kx_noentry", 0, 0, 0, "", "", kx::probe::kNoEntryPoint, ""},
                      TaggedCase{"kx_needs_absent", 0, 0, 0, "", "", kx::probe::kMissingLibrary,
                                 libraryFile("kx_absent")}),
    [](const ::testing::TestParamInfo<TaggedCase>& info) { return std::string(info.param.plugin); });

// With nobody to report to, the probe's 60-second timer ends the tarrow.
TEST(ProbeTimeout, EndsTheTarrowWithoutProbeMemory) {
    // No probe objects are created here; steady_clock measures the run, whose 120 s bound is twice
    // the timer.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runProcess({peerBinDir() + "Z4_core.exe", kx::kProbeArgument}, 120000), 0);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // 55 rather than 60 leaves a margin for rounding down to whole seconds and for timer slack.
    EXPECT_GE(seconds, 55) << "ended before its timer";
}
