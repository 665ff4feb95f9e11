// The bridged editor on X11 only: a tarrow that cannot reach the display
// (Windows always lets the tarrow make its window), and the X error traps of
// several engines in one host (Win32 reports a failed window call to its
// caller alone).
#include "EditorHost.h"
#include "HostWindow.h"
#include "MLLibrary.h"
#include "TestSupport.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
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

namespace {

std::atomic<int> gErrorsReachingTheProcessHandler{0};
int countError(Display*, XErrorEvent*) {
    ++gErrorsReachingTheProcessHandler;
    return 0;
}

// The engine copies of the error-trap test, loaded until the process ends.
MLLibrary* gKeptEngines[2] = {nullptr, nullptr};

}  // namespace

// Each bundle in a host brings its own copy of the engine, and each copy its
// own display connection; Xlib's error handler is one for the whole process.
// Two copies whose window calls fail on two threads at once: each sees its
// own errors, and none reaches the process's handler (Xlib's default one
// would end the host). The process's handler stays the one the host set.
TEST(EditorX11, TwoEnginesTrapTheirOwnErrorsAtOnce) {
    HostWindow gone;
    ASSERT_TRUE(gone.create(100, 100, "gone"));
    const WindowHandle missing = gone.handle();
    gone.destroy();
    ASSERT_FALSE(HostWindow::exists(missing));

    TempFolder bundles[2];
    std::unique_ptr<MLLibrary> engines[2];
    using Probe = int (*)(unsigned long, int);
    Probe probes[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        const std::string copy = bundles[i].file("Z4_controller.bin");
        ASSERT_TRUE(copyFile(binDir() + pluginFile("kx_engine_windows_probe"), copy));
        engines[i].reset(new MLLibrary(copy));
        ASSERT_TRUE(engines[i]->isLoaded()) << engines[i]->loadError();
        probes[i] = reinterpret_cast<Probe>(engines[i]->getProcAddress("kxProbeUnseenWindowErrors"));
        ASSERT_NE(probes[i], nullptr);
    }

    int (*const hostHandler)(Display*, XErrorEvent*) = countError;
    int (*const before)(Display*, XErrorEvent*) = XSetErrorHandler(hostHandler);
    gErrorsReachingTheProcessHandler = 0;
    constexpr int kCalls = 2000;
    int unseen[2] = {-1, -1};
    std::thread second([&] { unseen[1] = probes[1](missing, kCalls); });
    unseen[0] = probes[0](missing, kCalls);
    second.join();
    int (*const after)(Display*, XErrorEvent*) = XSetErrorHandler(before);

    EXPECT_EQ(unseen[0], 0) << "errors of the first engine's calls went past its trap";
    EXPECT_EQ(unseen[1], 0) << "errors of the second engine's calls went past its trap";
    EXPECT_EQ(gErrorsReachingTheProcessHandler.load(), 0);
    EXPECT_EQ(after, hostHandler) << "an engine left another error handler in the process";
    // Engines stay loaded for the rest of the process, as the proxy keeps
    // them, with the display connection each keeps open.
    for (int i = 0; i < 2; ++i) gKeptEngines[i] = engines[i].release();
}
