// Start-up cases that have a meaning on POSIX only.
#include "Bundle.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace kxtest;

// A bundle made by hand whose plug-in file is a symbolic link to the plug-in
// (no settings file): the tarrow loads the plug-in by its real path, so that
// the plug-in finds its own folder from its code, and its core there.
TEST(HandMadeBundle, APluginFileLinkedToThePluginLoadsItByItsRealPath) {
    MessageCapture messages;
    PluginRecords records;
    CompanionFolder source;
    Bundle bundle("");
    ASSERT_TRUE(source.ok() && bundle.ok());
    std::error_code ec;
    std::filesystem::create_symlink(source.plugin(), bundle.path("Z4_x64.dat"), ec);
    ASSERT_FALSE(ec) << ec.message();
    auto host = loadBundle(bundle);
    ASSERT_TRUE(host);
    EXPECT_TRUE(records.has("kx_companion module " + source.plugin())) << testing::PrintToString(records.lines());
    EXPECT_EQ(firstSamplesOfOnes(*host), (std::vector<float>{0.25f, 0.25f}));
    EXPECT_EQ(messages.messages(), std::vector<MLLoggedMessage>());
}
