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
TEST(SettingsFileWin32, NonAsciiFolderInUtf8AndInTheAnsiCodePage) {
    namespace fs = std::filesystem;
    kxtest::TempFolder dir;
    const fs::path folder = fs::path(dir.path()) / fs::path(L"M\u00fcller");
    ASSERT_TRUE(fs::create_directory(folder));
    {
        FILE* f = _wfopen((folder / L"Z4.Kestrix").wstring().c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        std::fputs("GUI_AUTOCLOSE=0\n", f);
        std::fclose(f);
    }
    const std::wstring wide = (folder / L"Z4.Kestrix").wstring();
    auto narrow = [&](UINT cp) {
        BOOL lossy = FALSE;
        const int n = WideCharToMultiByte(cp, 0, wide.c_str(), -1, nullptr, 0, nullptr, cp == CP_UTF8 ? nullptr : &lossy);
        std::string s(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(cp, 0, wide.c_str(), -1, &s[0], n, nullptr, cp == CP_UTF8 ? nullptr : &lossy);
        s.resize(static_cast<std::size_t>(n - 1));
        return lossy ? std::string() : s;
    };
    auto list = kx::makeBooleanOptionList();
    EXPECT_TRUE(kx::readOptionList(narrow(CP_UTF8), list)) << "UTF-8 path";
    const std::string ansi = narrow(CP_ACP);
    if (ansi.empty()) GTEST_SKIP() << "the ANSI code page has no u-umlaut";
    auto list2 = kx::makeBooleanOptionList();
    EXPECT_TRUE(kx::readOptionList(ansi, list2)) << "ANSI path";
}

}  // namespace
