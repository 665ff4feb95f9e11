// Message boxes where no log is set and no display can show one (POSIX).
#include "MLMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
