#include "MLMessage.h"
#include "MLProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string tempLog(const char* tag) {
    std::string dir;
#ifdef _WIN32
    const char* t = std::getenv("TEMP");
    dir = t ? t : ".";
    dir += "\\";
#else
    dir = "/tmp/";
#endif
    std::string p = dir + "kx_msglog_" + tag + "_" + std::to_string(mlCurrentProcessId()) + ".log";
    std::remove(p.c_str());
    return p;
}
void setLog(const std::string& path) {
#ifdef _WIN32
    _putenv_s(KESTRIX_MESSAGE_LOG_ENV, path.c_str());
#else
    setenv(KESTRIX_MESSAGE_LOG_ENV, path.c_str(), 1);
#endif
}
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

#ifndef _WIN32
TEST(MLMessage, WithoutLogOrDisplayGoesToStandardError) {
    // (Windows would show a real message box here: never in tests.)
    const char* saved = std::getenv("DISPLAY");
    const std::string savedDisplay = saved ? saved : "";
    unsetenv(KESTRIX_MESSAGE_LOG_ENV);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    testing::internal::CaptureStderr();
    mlShowMessage("\nDispatcher opcode 1 failed (x/2).", "Kestrix");
    const std::string err = testing::internal::GetCapturedStderr();
    if (saved) setenv("DISPLAY", savedDisplay.c_str(), 1);
    EXPECT_EQ(err, "[Kestrix] \nDispatcher opcode 1 failed (x/2).\n");
}
#endif
