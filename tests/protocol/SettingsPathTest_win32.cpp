// The tarrow's settings path on Windows: the shell's documents folder, folder
// creation and the move of an older file.
#include "SettingsFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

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

// A settings file in a folder whose name is not ASCII is found whether the path
// comes as UTF-8 or in the ANSI code page (as GetModuleFileNameA returns it).
class SettingsFileWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(dir_.path()) / fs::path(L"M\u00fcller");
        ASSERT_TRUE(fs::create_directory(folder));
        wide_ = (folder / L"Z4.Kestrix").wstring();
        FILE* f = _wfopen(wide_.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        std::fputs("GUI_AUTOCLOSE=0\n", f);
        std::fclose(f);
    }
    // The file's path in code page cp; empty when cp cannot write it.
    std::string narrow(UINT cp) const {
        BOOL lossy = FALSE;
        BOOL* lossyOut = cp == CP_UTF8 ? nullptr : &lossy;
        const int n = WideCharToMultiByte(cp, 0, wide_.c_str(), -1, nullptr, 0, nullptr, lossyOut);
        if (n <= 1) return std::string();
        std::string s(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(cp, 0, wide_.c_str(), -1, &s[0], n, nullptr, lossyOut);
        s.resize(static_cast<std::size_t>(n - 1));
        return lossy ? std::string() : s;
    }
    kxtest::TempFolder dir_;
    std::wstring wide_;
};

TEST_F(SettingsFileWin32, NonAsciiFolderInUtf8) {
    const std::string utf8 = narrow(CP_UTF8);
    ASSERT_FALSE(utf8.empty());
    auto list = kx::makeBooleanOptionList();
    EXPECT_TRUE(kx::readOptionList(utf8, list)) << "UTF-8 path";
}

// Has its own CTest entry: it skips where the ANSI code page cannot write the name.
TEST_F(SettingsFileWin32, NonAsciiFolderInTheAnsiCodePage) {
    const std::string ansi = narrow(CP_ACP);
    if (ansi.empty()) GTEST_SKIP() << "the ANSI code page has no u-umlaut";
    auto list = kx::makeBooleanOptionList();
    EXPECT_TRUE(kx::readOptionList(ansi, list)) << "ANSI path";
}

}  // namespace
