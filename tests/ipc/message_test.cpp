#include "MLMessage.h"
#include "MLProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {
std::string tempLog(const char* tag) {
    const std::string p = kxtest::tempPath(std::string("kx_msglog_") + tag, ".log");
    std::remove(p.c_str());
    return p;
}
void setLog(const std::string& path) { kxtest::setEnv(KESTRIX_MESSAGE_LOG_ENV, path.c_str()); }
}  // namespace

TEST(MLMessage, LogRecordsParseBackExactly) {
    const std::string log = tempLog("exact");
    setLog(log);
    mlShowMessage("\nThe specified semaphore already exists (183)", "test");
    mlShowMessage("This buffer already exists (abc) - please report this", "MLSharedMemory");
    mlShowMessage("", "");
    mlShowMessage("two\nlines\n\nKXMSG 1 2\nend\n", "cap\ntion");
    mlShowMessageEx("Window Registration Failed!", "Error!", kMLMessageWarningIcon);
    const auto msgs = mlReadMessageLog(log);
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_EQ(msgs[0].first, "test");
    EXPECT_EQ(msgs[0].second, "\nThe specified semaphore already exists (183)");
    EXPECT_EQ(msgs[1].first, "MLSharedMemory");
    EXPECT_EQ(msgs[2].first, "");
    EXPECT_EQ(msgs[2].second, "");
    EXPECT_EQ(msgs[3].first, "cap\ntion");
    EXPECT_EQ(msgs[3].second, "two\nlines\n\nKXMSG 1 2\nend\n");
    EXPECT_EQ(msgs[4].first, "Error!");
    EXPECT_EQ(readMessageLog(log), msgs);
    std::remove(log.c_str());
}

TEST(MLMessage, MissingLogReadsEmpty) {
    EXPECT_TRUE(mlReadMessageLog(tempLog("missing")).empty());
}

TEST(MLProcess, SelfAliveZeroNot) {
    EXPECT_TRUE(mlProcessAlive(mlCurrentProcessId()));
    EXPECT_FALSE(mlProcessAlive(0));
}
