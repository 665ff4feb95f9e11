// The user's log on POSIX: nothing is written through a symbolic link or into
// a file or folder that is not the user's own.
#include "MLLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace kxtest;

namespace {

// A user id that is not this process's (the conventional "nobody").
const uid_t kOtherUser = 65534;

}  // namespace

TEST(UserLogPosix, ASymbolicLinkIsNotFollowed) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_TRUE(folder.write("target", "someone's file\n"));
    const std::string link = folder.file("kestrix.log");
    ASSERT_EQ(symlink(folder.file("target").c_str(), link.c_str()), 0);
    EXPECT_FALSE(mlAppendLogRecord(link, "a line\n", kMLLogMaxBytes));
    EXPECT_EQ(readLines(folder.file("target")), std::vector<std::string>{"someone's file"});
}

TEST(UserLogPosix, ALinkedLogFolderIsNotWritten) {
    TempFolder root, elsewhere;
    ASSERT_FALSE(root.path().empty());
    ASSERT_FALSE(elsewhere.path().empty());
    // The default log's folder "<state>/kestrix" is a link to another folder.
    const std::string expected = pointDefaultLogInto(root.path());
    const std::string logFolder = expected.substr(0, expected.find_last_of('/'));
    std::filesystem::create_directories(logFolder.substr(0, logFolder.find_last_of('/')));
    ASSERT_EQ(symlink(elsewhere.path().c_str(), logFolder.c_str()), 0);
    setEnv(KESTRIX_LOG_ENV, nullptr);
    EXPECT_EQ(mlLogPath(), "");
    mlLog("-", "goes nowhere");
    restoreDefaultLog();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(UserLogPosix, AnotherUsersFileIsNotWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_TRUE(folder.write("kestrix.log", "another user's log\n"));
    ASSERT_EQ(chown(folder.file("kestrix.log").c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_FALSE(mlAppendLogRecord(folder.file("kestrix.log"), "a line\n", kMLLogMaxBytes));
    EXPECT_EQ(readLines(folder.file("kestrix.log")), std::vector<std::string>{"another user's log"});
}
