// The tarrow's settings path on Windows: the shell's documents folder, folder
// creation and the move of an older file.
#include "SettingsFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kxtest {
void checkCreateAndMove(const std::string& docs, const TempFolder& pluginDir);
}

namespace {
using kxtest::checkCreateAndMove;

TEST(TarrowSettingsPath, CreatesFoldersAndMovesTheOlderFile) {
    const std::string docs = kx::userDocumentsFolder();
    ASSERT_FALSE(docs.empty()) << "no documents folder";
    kxtest::TempFolder plugins;
    checkCreateAndMove(docs, plugins);
}

}  // namespace
