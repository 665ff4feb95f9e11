/*
 * Tests that messages shown while the log variable names a file are written there and read back
 * exactly as caption and text pairs, that a routed yes/no question is logged and answered false,
 * that a missing log reads as empty, and that the current process counts as alive while id zero
 * does not.
 */
#include "MLMessage.h"
#include "MLProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
std::string tempLog(const char* tag) {
    const std::string p = kxtest::tempPath(std::string("kx_msglog_") + tag, ".log");
    // Deletes any file left from an earlier run, so the read-back holds only this run's records.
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
    // Newlines, blank lines and a trailing newline in both caption and text must come back
    // unchanged.
    mlShowMessage("two\nlines\n\nKXMSG 1 2\nend\n", "cap\ntion");
    mlShowMessageEx("Window Registration Failed!", "Error!", kMLMessageWarningIcon);
    const auto msgs = mlReadMessageLog(log);
    const std::vector<MLLoggedMessage> shown = {
        {"test", "\nThe specified semaphore already exists (183)"},
        {"MLSharedMemory", "This buffer already exists (abc) - please report this"},
        {"", ""},
        {"cap\ntion", "two\nlines\n\nKXMSG 1 2\nend\n"},
        {"Error!", "Window Registration Failed!"},
    };
    EXPECT_EQ(msgs, shown);
    // Both log readers must give the same records.
    EXPECT_EQ(readMessageLog(log), msgs);
    std::remove(log.c_str());
}

// A question routed to the log is logged like a message and answered No at
// once: a test never waits for a user.
TEST(MLMessage, ARoutedQuestionIsLoggedAndAnsweredNo) {
    const std::string log = tempLog("question");
    setLog(log);
    EXPECT_FALSE(mlAskYesNo("Synth is not responding (effMainsChanged, 10 s). End it?", "Kestrix"));
    const std::vector<MLLoggedMessage> asked = {{"Kestrix", "Synth is not responding (effMainsChanged, 10 s). End it?"}};
    EXPECT_EQ(mlReadMessageLog(log), asked);
    std::remove(log.c_str());
}

TEST(MLMessage, MissingLogReadsEmpty) {
    // tempLog has just removed this file, so the reader sees no file at all.
    EXPECT_TRUE(mlReadMessageLog(tempLog("missing")).empty());
}

TEST(MLProcess, SelfAliveZeroNot) {
    EXPECT_TRUE(mlProcessAlive(mlCurrentProcessId()));
    EXPECT_FALSE(mlProcessAlive(0));
}
