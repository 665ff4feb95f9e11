// The tarrow's settings path on POSIX: the XDG documents folder, folder
// creation and the move of an older file (also across file systems).
#include "SettingsFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kxtest {
void checkCreateAndMove(const std::string& docs, const TempFolder& pluginDir);
}

namespace {
using kxtest::checkCreateAndMove;

// Sets an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~EnvVar() {
        if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DocumentsFolder, FollowsXdgUserDirsWithHomeDocumentsAsFallback) {
    kxtest::TempFolder home;
    EnvVar h("HOME", home.path().c_str());
    EnvVar c("XDG_CONFIG_HOME", nullptr);
    {
        EnvVar d("XDG_DOCUMENTS_DIR", nullptr);
        EXPECT_EQ(kx::userDocumentsFolder(), home.path() + "/Documents");
        std::filesystem::create_directory(home.file(".config"));
        home.write(".config/user-dirs.dirs",
                   "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
        EXPECT_EQ(kx::userDocumentsFolder(), home.path() + "/Dokumente");
        home.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
        EXPECT_EQ(kx::userDocumentsFolder(), "/srv/docs");
        home.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"relative\"\n");
        EXPECT_EQ(kx::userDocumentsFolder(), home.path() + "/Documents");
    }
    EnvVar d("XDG_DOCUMENTS_DIR", "/from/env");
    EXPECT_EQ(kx::userDocumentsFolder(), "/from/env");
}

TEST(TarrowSettingsPath, CreatesFoldersAndMovesTheOlderFile) {
    kxtest::TempFolder docs, plugins;
    EnvVar d("XDG_DOCUMENTS_DIR", docs.path().c_str());
    checkCreateAndMove(docs.path(), plugins);
}

// Has its own CTest entry: it skips where /dev/shm is missing or on the same
// file system as the temporary folder.
TEST(TarrowSettingsPath, MovesTheOlderFileToAnotherFileSystem) {
    namespace fs = std::filesystem;
    kxtest::TempFolder plugins;
    std::error_code ec;
    const fs::path docs = fs::path("/dev/shm") / ("kxproto-docs-" + std::to_string(getpid()));
    if (!fs::create_directory(docs, ec)) GTEST_SKIP() << "no second file system (/dev/shm) here";
    struct stat a, b;
    if (stat(docs.c_str(), &a) != 0 || stat(plugins.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        fs::remove_all(docs, ec);
        GTEST_SKIP() << "temporary folder and /dev/shm share a file system";
    }
    {
        EnvVar d("XDG_DOCUMENTS_DIR", docs.c_str());
        checkCreateAndMove(docs.string(), plugins);
    }
    fs::remove_all(docs, ec);
}

}  // namespace
