// The bridged editor on X11 only: a tarrow that cannot reach the display.
// (Windows always lets the tarrow make its window.)
#include "EditorHost.h"
#include "HostWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace kxhost;
using namespace kxtest;

// A tarrow that can make no editor window (X11: it cannot reach the display)
// says so, publishes an empty handle, and the host's window stays empty.
TEST(Editor, NoWindowInTheTarrow) {
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    HostWindow::canCapture();  // this process's own connections stay as they are
    setEnv("DISPLAY", ":65000");  // the tarrow started now inherits an unusable display
    EditorHost e("kx_editor", "");
    setEnv("DISPLAY", kept.c_str());
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.open(), 1);
    e.idleFor(200);
    EXPECT_EQ(e.tarrowWindow(), 0u);
    EXPECT_TRUE(HostWindow::childrenOf(e.window().handle()).empty());
    const std::vector<MLLoggedMessage> messages = e.messages().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "tarrow");
    EXPECT_EQ(messages[0].second, "Unable to obtain handle for child window");
    e.close();
}
