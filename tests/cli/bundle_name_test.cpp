// The name sync gives the bundle of a new plug-in: the file name while it is
// free, then with the names of its folders, nearest first, then numbered;
// names are compared without case, as Windows' file system does, so that two
// bundles can never land in one folder there.
#include "FolderSync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

std::string path(const std::string& slashed) {
    // The test's paths in this system's form.
    return std::filesystem::u8path("/plugins/" + slashed).make_preferred().u8string();
}

struct NameCase {
    const char* plugin;
    std::set<std::string> taken;
    const char* name;
};

TEST(BundleName, StaysUniqueByFoldersThenNumbers) {
    const NameCase cases[] = {
        {"Old/Synth.dll", {}, "Synth"},
        {"Old/Synth.dll", {"other"}, "Synth"},
        {"Old/Synth.dll", {"synth"}, "Synth (Old)"},
        {"Drums/Old/Synth.dll", {"synth", "synth (old)"}, "Synth (Drums-Old)"},
        {"Old/Synth.dll", {"synth", "synth (old)", "synth (plugins-old)"}, "Synth (plugins-Old) 2"},
        {"Old/Synth.dll", {"synth", "synth (old)", "synth (plugins-old)", "synth (plugins-old) 2"},
         "Synth (plugins-Old) 3"},
        {"a:b/.hidden.dll", {}, "hidden"},
        {"a:b/.hidden.dll", {"hidden"}, "hidden (a_b)"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(kx::cli::uniqueBundleName(path(c.plugin), c.taken), c.name) << c.plugin;
}

}  // namespace
