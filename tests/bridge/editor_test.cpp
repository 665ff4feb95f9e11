// The bridged plug-in's editor in the host's window: a 64-bit host (this
// process) with a real window, the proxy and engine of this tree, the tarrow
// and kx_editor of the other bitness. kx_editor draws four known colours in
// the quadrants of its 400 x 300 editor (KxEditorView.h) and records every
// editor call and idle.
//
// X11 (under a private Xvfb server): the window tree, sizes and the pixels
// read back from the host's window. Windows (under Wine): the window tree,
// sizes and messages; Wine shows no pixels of a window that another process
// re-parented, so pixels are checked on X11 only. A tarrow that cannot reach
// the display: editor_test_x11.cpp.
#include "Bundle.h"
#include "EditorHost.h"
#include "HostWindow.h"
#include "KxEditorView.h"
#include "MLProcess.h"
#include "TestHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace kxhost;
using namespace kxtest;
using namespace vst;

namespace {

constexpr int kEditorWidth = 400, kEditorHeight = 300;

std::uint32_t rgbOf(PatternColour c) {
    return (static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) | c.b;
}

// The records of kx_editor-like plug-ins without the plug-in name.
std::vector<std::string> editorRecords(const PluginRecords& records, const std::string& plugin) {
    std::vector<std::string> out;
    const std::string prefix = plugin + " ";
    for (const std::string& line : records.lines())
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

std::size_t countRecords(const PluginRecords& records, const std::string& plugin, const std::string& start) {
    std::size_t n = 0;
    for (const std::string& r : editorRecords(records, plugin)) n += r.compare(0, start.size(), start) == 0;
    return n;
}

// Whether the image shows the editor's pattern with its top left corner at (x, y).
bool showsPattern(const Image& image, int x, int y, int width = kEditorWidth, int height = kEditorHeight) {
    const int qx = width / 4, qy = height / 4;
    return image.at(x + qx, y + qy) == rgbOf(kTopLeft) && image.at(x + 3 * qx, y + qy) == rgbOf(kTopRight) &&
           image.at(x + qx, y + 3 * qy) == rgbOf(kBottomLeft) &&
           image.at(x + 3 * qx, y + 3 * qy) == rgbOf(kBottomRight);
}

// Whether the host's window shows what the tarrow draws into it: pixels can be
// read, and a window re-parented from another process is painted (not under
// Wine).
bool hostWindowPixelsReadable() {
    return HostWindow::canCapture() && HostWindow::showsReparentedWindowsOfOtherProcesses();
}

// Why a test whose other checks ran left out its pixel check.
const char kNoPixels[] = "Wine paints no window that another process re-parented: the pixel check was left out, the rest ran";

// The tarrow's separated window of kx_editor (shown), or 0.
WindowHandle separatedWindow() {
    for (WindowHandle w : HostWindow::topLevelWindows())
        if (HostWindow::nameOf(w) == "kx_editor" && HostWindow::isShown(w)) return w;
    return 0;
}

bool windowShowsPattern(WindowHandle window, int width = kEditorWidth, int height = kEditorHeight) {
    Image image;
    return HostWindow::capture(window, &image) && showsPattern(image, 0, 0, width, height);
}

bool hostWindowShowsPattern(EditorHost& e, int width = kEditorWidth, int height = kEditorHeight) {
    Image image;
    return HostWindow::capture(e.window().handle(), &image) && showsPattern(image, 0, 0, width, height) &&
           image.at(width + 10, height + 10) == 0 && image.at(kHostWidth - 5, kHostHeight - 5) == 0;
}

// No message box was shown; else the messages, for the failure's output.
::testing::AssertionResult noMessages(EditorHost& e) {
    const std::vector<MLLoggedMessage> messages = e.messages().messages();
    if (messages.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const MLLoggedMessage& m : messages) failure << "[" << m.first << "] " << m.second << "\n";
    return failure;
}

struct ModeCase {
    const char* name;
    const char* settings;
    bool legacy;
};

class IntegratedModes : public ::testing::TestWithParam<ModeCase> {};

// The editor appears inside the host's window at (0, 0) with its size, in the
// window tree the mode prescribes, and its pattern is what the host's window shows.
TEST_P(IntegratedModes, EditorShowsInTheHostWindow) {
    const ModeCase& m = GetParam();
    EditorHost e("kx_editor", m.settings);
    ASSERT_TRUE(e.ok());
    EXPECT_TRUE(e.host().effect()->flags & effFlagsHasEditor);
    ERect* rect = nullptr;
    ASSERT_EQ(e.host().dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->right - rect->left, kEditorWidth);
    EXPECT_EQ(rect->bottom - rect->top, kEditorHeight);

    EXPECT_EQ(e.open(), 1);
    const WindowHandle tarrow = e.tarrowWindow();
    ASSERT_NE(tarrow, 0u) << "no window of the tarrow in the host's window";
    const WindowHandle host = e.window().handle();
    if (m.legacy) {
        EXPECT_EQ(HostWindow::parentOf(tarrow), host);
    } else {
        const WindowHandle intermediate = HostWindow::parentOf(tarrow);
        EXPECT_NE(intermediate, host);
        EXPECT_EQ(HostWindow::parentOf(intermediate), host);
        const WindowGeometry g = HostWindow::geometryOf(intermediate);
        EXPECT_EQ(g.width, kEditorWidth);
        EXPECT_EQ(g.height, kEditorHeight);
    }
    const WindowGeometry g = HostWindow::geometryOf(tarrow);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.clientWidth, kEditorWidth);
    EXPECT_EQ(g.clientHeight, kEditorHeight);
    std::size_t shown = 0;
    for (WindowHandle child : HostWindow::childrenOf(tarrow)) shown += HostWindow::isShown(child);
    EXPECT_EQ(shown, 1u) << "the plug-in's editor window";

    if (hostWindowPixelsReadable()) {
        EXPECT_TRUE(e.idleUntil([&] { return hostWindowShowsPattern(e); }))
            << "the pattern never showed in the host's window";
    }
    EXPECT_TRUE(e.idleUntil([&] { return countRecords(e.records(), "kx_editor", "editor painted") == 1; }));
    e.close();
    EXPECT_EQ(countRecords(e.records(), "kx_editor", "editor close"), 1u);
    EXPECT_TRUE(noMessages(e));    if (!hostWindowPixelsReadable()) GTEST_SKIP() << kNoPixels;
}

// A resize of the plug-in's editor to 700 x 500: the tarrow's window (and the
// intermediate window) take that size; the host hears of it through the
// intermediate window, which only the non-legacy mode has. The automation
// sent with it reaches the host in both modes.
TEST_P(IntegratedModes, ResizeRequestReachesTheWindows) {
    const ModeCase& m = GetParam();
    EditorHost e("kx_editor", m.settings);
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    const WindowHandle tarrow = e.tarrowWindow();
    ASSERT_NE(tarrow, 0u);
    e.host().setParameter(0, 1.0f);
    ASSERT_TRUE(e.idleUntil([&] {
        const WindowGeometry g = HostWindow::geometryOf(tarrow);
        return g.width == 700 && g.height == 500;
    })) << "the tarrow's window kept its size";
    EXPECT_TRUE(e.records().has("kx_editor editor size 700 500 1"));
    if (m.legacy) {
        e.idleFor(300);
        EXPECT_FALSE(e.sizeWindowReachedHost(700, 500));
    } else {
        EXPECT_TRUE(e.idleUntil([&] { return e.sizeWindowReachedHost(700, 500); }));
        const WindowGeometry g = HostWindow::geometryOf(HostWindow::parentOf(tarrow));
        EXPECT_EQ(g.width, 700);
        EXPECT_EQ(g.height, 500);
    }
    if (hostWindowPixelsReadable()) {
        EXPECT_TRUE(e.idleUntil([&] { return hostWindowShowsPattern(e, 700, 500); }));
    }
    // The automation the plug-in sent from its editor reaches the host too: at
    // the host's effEditIdle (legacy), through the intermediate window (else).
    EXPECT_TRUE(e.idleUntil([&] {
        for (const CallbackRecord& c : e.host().callbacks())
            if (c.opcode == audioMasterAutomate && c.index == 0 && c.opt == 1.0f) return true;
        return false;
    })) << "no audioMasterAutomate(0, 1.0) at the host";
    e.close();    if (!hostWindowPixelsReadable()) GTEST_SKIP() << kNoPixels;
}

// The plug-in's editor is idled by the tarrow at its idle timer's rate
// (every 20 ms on X11, every 100 ms on Windows as Windows plug-ins expect),
// at least half of it on a busy machine, and never faster: over the span of
// the plug-in's own time stamps a timer of that period fires at most once per
// period (plus the first), whatever the load; twice that many means the
// editor is idled by something else too (a loop; on Windows, where the host
// idles five times as often as the timer, each host idle).
TEST_P(IntegratedModes, IdleRate) {
    const ModeCase& m = GetParam();
    EditorHost e("kx_editor", m.settings);
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    e.idleFor(2000);
    std::vector<long long> stamps;
    for (const std::string& r : editorRecords(e.records(), "kx_editor")) {
        long long us = 0;
        if (std::sscanf(r.c_str(), "editor idle %lld", &us) == 1) stamps.push_back(us);
    }
    e.close();
    ASSERT_GE(stamps.size(), 5u);
    const double seconds = static_cast<double>(stamps.back() - stamps.front()) / 1e6;
    const double rate = static_cast<double>(stamps.size() - 1) / seconds;
    EXPECT_GE(rate, 500.0 / editorIdlePeriodMs());  // half the timer's rate
    const long long periodUs = 1000LL * editorIdlePeriodMs();
    const long long spanUs = stamps.back() - stamps.front();
    EXPECT_LE(static_cast<long long>(stamps.size()), 2 * (spanUs / periodUs + 1))
        << stamps.size() << " idles in " << spanUs << " us";
}

INSTANTIATE_TEST_SUITE_P(Modes, IntegratedModes,
                         ::testing::Values(ModeCase{"Legacy", "LEGACY_INTEGRATED_MODE=1\n", true},
                                           ModeCase{"Intermediate", "LEGACY_INTEGRATED_MODE=0\n", false}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

struct CloseCase {
    const char* name;
    const char* settings;
    bool takenBack;
};

class EditorClose : public ::testing::TestWithParam<CloseCase> {};

// Close leaves no window of the tarrow in the host's window; with
// PREVENT_MAIN_HOST_WINDOW_CONTROL_ON_GUI_CLOSE the tarrow takes its window
// out of the host's window before closing it (the plug-in's editor closes
// outside the host's window), else it closes it in place.
TEST_P(EditorClose, LeavesNoWindowInTheHost) {
    const CloseCase& c = GetParam();
    EditorHost e("kx_editor", c.settings);
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    const WindowHandle tarrow = e.tarrowWindow();
    ASSERT_NE(tarrow, 0u);
    ASSERT_TRUE(e.idleUntil([&] { return countRecords(e.records(), "kx_editor", "editor painted") == 1; }));
    e.close();
    EXPECT_TRUE(e.idleUntil([&] { return e.tarrowWindow() == 0 && !HostWindow::exists(tarrow); }))
        << "the tarrow's window is still there";
    // Where the plug-in's editor sat when it closed: the tarrow's window's parent.
    const std::string inHost = "editor close " + std::to_string(e.window().handle());
    const std::vector<std::string> records = editorRecords(e.records(), "kx_editor");
    ASSERT_EQ(countRecords(e.records(), "kx_editor", "editor close"), 1u);
    const bool closedInHost = std::find(records.begin(), records.end(), inHost) != records.end();
    EXPECT_EQ(closedInHost, !c.takenBack);
    EXPECT_TRUE(noMessages(e));
    // It opens again.
    ASSERT_EQ(e.open(), 1);
    EXPECT_NE(e.tarrowWindow(), 0u);
    e.close();
}

INSTANTIATE_TEST_SUITE_P(
    Prevent, EditorClose,
    ::testing::Values(
        CloseCase{"InPlace", "LEGACY_INTEGRATED_MODE=1\nPREVENT_MAIN_HOST_WINDOW_CONTROL_ON_GUI_CLOSE=0\n", false},
        CloseCase{"TakenBackFirst", "LEGACY_INTEGRATED_MODE=1\nPREVENT_MAIN_HOST_WINDOW_CONTROL_ON_GUI_CLOSE=1\n",
                  true}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// A second effEditOpen while the editor is open opens no second window.
TEST_P(IntegratedModes, SecondOpenOpensNoSecondWindow) {
    EditorHost e("kx_editor", GetParam().settings);
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    const WindowHandle first = e.tarrowWindow();
    ASSERT_NE(first, 0u);
    e.open();
    e.idleFor(200);
    std::size_t named = 0;
    for (WindowHandle w : HostWindow::descendantsOf(e.window().handle()))
        named += HostWindow::nameOf(w) == "Kestrix" && HostWindow::isShown(w);
    EXPECT_EQ(named, 1u);
    EXPECT_EQ(e.tarrowWindow(), first);
    if (!GetParam().legacy) {
        std::size_t shownIntermediates = 0;
        for (WindowHandle w : HostWindow::childrenOf(e.window().handle())) shownIntermediates += HostWindow::isShown(w);
        EXPECT_EQ(shownIntermediates, 1u);
    }
    EXPECT_EQ(countRecords(e.records(), "kx_editor", "editor open"), 1u);
    e.close();
}

struct NoEditorCase {
    const char* name;
    const char* plugin;
    const char* settings;
    VstIntPtr openAnswer;
};

class NoEditor : public ::testing::TestWithParam<NoEditorCase> {};

// REPORT_NO_GUI hides the editor from the host; a plug-in without an editor
// leaves the host's window empty while effEditOpen answers as usual.
TEST_P(NoEditor, HostWindowStaysEmpty) {
    const NoEditorCase& c = GetParam();
    EditorHost e(c.plugin, c.settings);
    ASSERT_TRUE(e.ok());
    EXPECT_FALSE(e.host().effect()->flags & effFlagsHasEditor);
    EXPECT_EQ(e.open(), c.openAnswer);
    e.idleFor(300);
    EXPECT_TRUE(HostWindow::childrenOf(e.window().handle()).empty());
    EXPECT_EQ(countRecords(e.records(), c.plugin, "editor open"), 0u);
    e.close();
    EXPECT_TRUE(noMessages(e));
}

INSTANTIATE_TEST_SUITE_P(Cases, NoEditor,
                         ::testing::Values(NoEditorCase{"ReportNoGui", "kx_editor", "REPORT_NO_GUI=1\n", 0},
                                           NoEditorCase{"PluginWithoutEditor", "kx_editor_none", "", 1}),
                         [](const ::testing::TestParamInfo<NoEditorCase>& info) {
                             return std::string(info.param.name);
                         });

// The host destroys its window with the editor inside before effEditClose:
// neither process goes down, the close completes, and a new window takes
// the editor again.
TEST(Editor, HostDestroysItsWindowFirst) {
    EditorHost e("kx_editor", "");
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    ASSERT_NE(e.tarrowWindow(), 0u);
    e.idleFor(200);
    e.window().destroy();
    e.idleFor(300);
    e.close();
    EXPECT_EQ(countRecords(e.records(), "kx_editor", "editor close"), 1u);
    HostWindow second;
    ASSERT_TRUE(second.create(kHostWidth, kHostHeight, "second host window"));
    ASSERT_EQ(e.host().dispatch(effEditOpen, 0, 0, second.parentPointer()), 1);
    bool found = false;
    for (WindowHandle w : HostWindow::descendantsOf(second.handle()))
        found |= HostWindow::nameOf(w) == "Kestrix" && HostWindow::isShown(w);
    EXPECT_TRUE(found);
    e.close();
    second.destroy();
    EXPECT_TRUE(noMessages(e));
}

// The tarrow dies with its window inside the host's: the host lives on, its
// window is left empty, and the editor calls that follow return.
TEST(Editor, TarrowKilledWithItsWindowInTheHost) {
    EditorHost e("kx_editor", "LEGACY_INTEGRATED_MODE=0\n");
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    const WindowHandle tarrow = e.tarrowWindow();
    ASSERT_NE(tarrow, 0u);
    ASSERT_TRUE(e.idleUntil([&] { return countRecords(e.records(), "kx_editor", "editor painted") == 1; }));
    const std::vector<unsigned> pids = e.records().loadPids();
    ASSERT_FALSE(pids.empty());
    ASSERT_TRUE(killProcess(pids.back()));
    ASSERT_TRUE(waitForProcessEnd(pids.back(), kWaitMs));
    EXPECT_TRUE(e.idleUntil([&] { return !HostWindow::exists(tarrow); })) << "the tarrow's window outlived it";
    e.idleFor(200);
    e.close();
    e.idleFor(100);
    EXPECT_EQ(e.tarrowWindow(), 0u);
    if (hostWindowPixelsReadable()) {
        Image image;
        ASSERT_TRUE(HostWindow::capture(e.window().handle(), &image));
        EXPECT_FALSE(showsPattern(image, 0, 0));
    } else {
        GTEST_SKIP() << kNoPixels;
    }
}

// The tarrow dies with the editor open, in the legacy integrated mode (its
// window straight in the host's) and in the separated mode (its own top-level
// window): the host lives on, the editor window goes with the tarrow, the
// heartbeat marks the link broken, the host's effEditClose then returns at
// once (no wait on the dead tarrow), and once the host has closed the plug-in
// no name of the link is left.
struct DeathCase {
    const char* name;
    const char* settings;
    bool separated;
};

class TarrowKilledWithTheEditorOpen : public ::testing::TestWithParam<DeathCase> {};

TEST_P(TarrowKilledWithTheEditorOpen, HostLivesOnAndTheEditorClosesCleanly) {
    const DeathCase c = GetParam();
    {
        EditorHost e("kx_editor", c.settings);
        ASSERT_TRUE(e.ok());
        ASSERT_EQ(e.open(), 1);
        WindowHandle window = 0;
        ASSERT_TRUE(e.idleUntil([&] { return (window = c.separated ? separatedWindow() : e.tarrowWindow()) != 0; }))
            << "the editor window never showed";
        ASSERT_TRUE(e.idleUntil([&] { return countRecords(e.records(), "kx_editor", "editor painted") >= 1; }));
        const std::vector<unsigned> pids = e.records().loadPids();
        ASSERT_FALSE(pids.empty());
        ASSERT_TRUE(killProcess(pids.back()));
        ASSERT_TRUE(waitForProcessEnd(pids.back(), kWaitMs));
        EXPECT_TRUE(e.idleUntil([&] { return !HostWindow::exists(window); })) << "the editor window outlived the tarrow";
        // Two missed beats (about 20 s), bounded with some slack.
        EXPECT_TRUE(e.idleUntil(
            [&] { return e.host().dispatch(effVendorSpecific, 654987, 998723, nullptr, 0.5f) == 1; }, 3 * kWaitMs))
            << "the link was not marked broken";
        const std::size_t closes = countRecords(e.records(), "kx_editor", "editor close");
        e.close();
        EXPECT_EQ(countRecords(e.records(), "kx_editor", "editor close"), closes);
        if (!c.separated) {
            EXPECT_EQ(e.tarrowWindow(), 0u);
            EXPECT_TRUE(HostWindow::childrenOf(e.window().handle()).empty());
        }
        EXPECT_EQ(separatedWindow(), 0u);
        EXPECT_TRUE(noMessages(e));
    }
    EXPECT_EQ(namedObjectsLeft(std::to_string(mlCurrentProcessId())), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Deaths, TarrowKilledWithTheEditorOpen,
                         ::testing::Values(DeathCase{"Legacy", "LEGACY_INTEGRATED_MODE=1\n", false},
                                           DeathCase{"Separated", "USE_SEPARATED_GUI=1\nGUI_AUTOCLOSE=1\n", true}),
                         [](const ::testing::TestParamInfo<DeathCase>& info) { return std::string(info.param.name); });

// The separated GUI mode: the plug-in's editor shows in a top-level window of
// the tarrow's own, titled with the plug-in's name and sized to the editor.
// Closing it by the window manager closes the plug-in's editor (so that the
// next effEditOpen opens it again); effEditClose of the host closes it with
// GUI_AUTOCLOSE. GUI_WINDOW_ALWAYS_ON_TOP keeps it above other windows.
TEST(Editor, SeparatedWindow) {
    EditorHost e("kx_editor", "USE_SEPARATED_GUI=1\nGUI_AUTOCLOSE=1\nGUI_WINDOW_ALWAYS_ON_TOP=1\n");
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.open(), 1);
    WindowHandle window = 0;
    ASSERT_TRUE(e.idleUntil([&] { return (window = separatedWindow()) != 0; })) << "no separated window";
    EXPECT_TRUE(HostWindow::childrenOf(e.window().handle()).empty());
    EXPECT_TRUE(HostWindow::isAlwaysOnTop(window));
    const WindowGeometry g = HostWindow::geometryOf(window);
    EXPECT_EQ(g.clientWidth, kEditorWidth);
    EXPECT_EQ(g.clientHeight, kEditorHeight);
    // Closed by the user: the plug-in's editor closes.
    HostWindow::requestClose(window);
    EXPECT_TRUE(e.idleUntil([&] { return !HostWindow::exists(window); }));
    EXPECT_TRUE(e.idleUntil([&] { return countRecords(e.records(), "kx_editor", "editor close") == 1; }));
    e.close();  // the host's close finds nothing open
    EXPECT_EQ(countRecords(e.records(), "kx_editor", "editor close"), 1u);
    // Opened again, and closed by the host.
    EXPECT_EQ(e.open(), 1);
    ASSERT_TRUE(e.idleUntil([&] { return (window = separatedWindow()) != 0; }));
    EXPECT_EQ(countRecords(e.records(), "kx_editor", "editor open"), 2u);
    e.close();
    EXPECT_TRUE(e.idleUntil([&] { return !HostWindow::exists(window); }));
    EXPECT_EQ(countRecords(e.records(), "kx_editor", "editor close"), 2u);
    EXPECT_TRUE(noMessages(e));
}

// Opens the editor as hosts do: effEditOpen gets the host's window as it
// is (the size it had before), which then takes the size that effEditGetRect
// answers (or keeps its own when there is none) and is shown above the
// other windows.
void sizeAsHostsDo(EditorHost& e) {
    ERect* rect = nullptr;
    if (e.host().dispatch(effEditGetRect, 0, 0, &rect) == 1 && rect)
        e.window().resize(rect->right - rect->left, rect->bottom - rect->top);
}
void openAsHostsDo(EditorHost& e) {
    ASSERT_EQ(e.open(), 1);
    sizeAsHostsDo(e);
    e.window().raise();
}

// Whether the host's window is nowhere wider or higher than the plug-in's.
::testing::AssertionResult hostWindowWithin(EditorHost& e, WindowHandle plugins) {
    const WindowGeometry host = HostWindow::geometryOf(e.window().handle());
    const WindowGeometry plugin = HostWindow::geometryOf(plugins);
    if (host.clientWidth <= plugin.clientWidth && host.clientHeight <= plugin.clientHeight)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the host's window is " << host.clientWidth << " x " << host.clientHeight
                                         << ", the plug-in's " << plugin.clientWidth << " x " << plugin.clientHeight;
}

// The separated GUI mode: the host's own editor window holds nothing, so the
// host is given a small one (smaller than any editor), also after the
// plug-in grew its editor, and is asked for no other size.
TEST(Editor, SeparatedModeKeepsTheHostsWindowSmallerThanThePluginsWindow) {
    EditorHost e("kx_editor", "USE_SEPARATED_GUI=1\nGUI_AUTOCLOSE=1\n");
    ASSERT_TRUE(e.ok());
    openAsHostsDo(e);
    WindowHandle window = 0;
    ASSERT_TRUE(e.idleUntil([&] { return (window = separatedWindow()) != 0; })) << "no separated window";
    ERect* rect = nullptr;
    ASSERT_EQ(e.host().dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_LT(rect->right - rect->left, kEditorWidth);
    EXPECT_GT(rect->right - rect->left, 0);
    EXPECT_LT(rect->bottom - rect->top, kEditorHeight);
    EXPECT_GT(rect->bottom - rect->top, 0);
    EXPECT_TRUE(hostWindowWithin(e, window));
    EXPECT_TRUE(HostWindow::childrenOf(e.window().handle()).empty());

    e.host().setParameter(0, 1.0f);  // the editor asks for 700 x 500
    EXPECT_TRUE(e.idleUntil([&] {
        const WindowGeometry g = HostWindow::geometryOf(window);
        return g.clientWidth == 700 && g.clientHeight == 500;
    })) << "the separated window kept its size";
    sizeAsHostsDo(e);  // a host that asks again
    EXPECT_TRUE(hostWindowWithin(e, window));
    for (const CallbackRecord& c : e.host().callbacks())
        EXPECT_NE(c.opcode, audioMasterSizeWindow) << c.index << " x " << c.value << " asked of the host";
    e.close();
    EXPECT_TRUE(e.idleUntil([&] { return !HostWindow::exists(window); }));
    EXPECT_TRUE(noMessages(e));
}

std::vector<unsigned char> command(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

// A plug-in (kx_hostile) that asks for editors of any size: the host is asked
// for none wider or higher than kMaxEditorSide, and for none of no size or
// less; every sane request reaches it as asked. A marker request after each
// one that must not arrive shows that it had its chance.
TEST(Editor, SizeRequestsReachTheHostWithinASaneRange) {
    struct Request {
        int width, height;
        int hostWidth, hostHeight;  // 0: the host is not asked
    };
    const Request requests[] = {
        {640, 480, 640, 480},     {100000, 100000, 8192, 8192}, {100000, 300, 8192, 300}, {300, 70000, 300, 8192},
        {-640, 480, 0, 0},        {640, -1, 0, 0},              {0, 0, 0, 0},             {-100000, -100000, 0, 0},
        {8192, 8192, 8192, 8192},
    };
    EditorHost e("kx_hostile", "LEGACY_INTEGRATED_MODE=0\n");
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    int marker = 101;
    for (const Request& r : requests) {
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height));
        ASSERT_EQ(e.host().setChunk(command("size " + std::to_string(r.width) + " " + std::to_string(r.height)), false),
                  1);
        if (r.hostWidth) {
            EXPECT_TRUE(e.idleUntil([&] { return e.sizeWindowReachedHost(r.hostWidth, r.hostHeight); }));
        } else {
            ++marker;
            ASSERT_EQ(e.host().setChunk(command("size " + std::to_string(marker) + " 99"), false), 1);
            EXPECT_TRUE(e.idleUntil([&] { return e.sizeWindowReachedHost(marker, 99); }));
        }
    }
    for (const CallbackRecord& c : e.host().callbacks()) {
        if (c.opcode != audioMasterSizeWindow) continue;
        EXPECT_GT(c.index, 0);
        EXPECT_LE(c.index, 8192);
        EXPECT_GT(c.value, 0);
        EXPECT_LE(c.value, 8192);
    }
    e.close();
}

// FORCE_CHILD_WINDOW_CLIPPING with a host whose editor window is a child of
// a child of its frame: the two child windows gain the clip styles (Win32),
// the frame is left as it was; X11 windows have no clip styles. The editor
// opens in the innermost window either way.
TEST(Editor, ForceChildWindowClipping) {
    EditorHost e("kx_editor", "FORCE_CHILD_WINDOW_CLIPPING=1\n");
    ASSERT_TRUE(e.ok());
    const WindowHandle frame = e.window().handle();
    const WindowHandle outer = HostWindow::createChild(frame, kHostWidth, kHostHeight);
    const WindowHandle inner = HostWindow::createChild(outer, kHostWidth, kHostHeight);
    ASSERT_NE(inner, 0u);
    const long frameStyle = HostWindow::styleOf(frame);
    ASSERT_EQ(e.host().dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(inner)), 1);
    const WindowHandle tarrow = e.tarrowWindow();
    ASSERT_NE(tarrow, 0u);
    EXPECT_EQ(HostWindow::parentOf(tarrow), inner);
    EXPECT_EQ(HostWindow::styleOf(frame), frameStyle);
    e.close();
    EXPECT_TRUE(noMessages(e));
    const long clip = HostWindow::clippingStyle();
    if (clip == 0) GTEST_SKIP() << "X11 windows have no clip styles: only where the editor opened was checked";
    EXPECT_EQ(HostWindow::styleOf(inner) & clip, clip);
    EXPECT_EQ(HostWindow::styleOf(outer) & clip, clip);
}

// A plug-in that hangs in effEditOpen: the host gets its answer after the
// 45-second time-out with the time-out message.
TEST(EditorHang, OpenTimesOut) {
    EditorHost e("kx_editor_hang", "");
    ASSERT_TRUE(e.ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.open(), 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 44.0);
    const std::vector<MLLoggedMessage> messages = e.messages().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Kestrix");
    // The plug-in's own unique ID, 'KxEd'.
    EXPECT_EQ(messages[0].second, "\nDispatcher opcode 14 failed (kx_editor_hang/1266173284).");
    EXPECT_TRUE(HostWindow::childrenOf(e.window().handle()).empty());
}

// An editor that never returns from its idle holds the plug-in's main
// thread outside any call of the host. With HANG_TIMEOUT set the heartbeat's
// watch ends the plug-in after that time; with 0 the next call that has to
// wait for the plug-in asks about it at once, naming the idle.
class EditorIdleHang : public ::testing::TestWithParam<bool> {};

TEST_P(EditorIdleHang, AMainThreadStuckInTheIdleIsNoticed) {
    const bool timeoutSet = GetParam();
    struct FaultInEnvironment {  // the tarrow inherits it
        FaultInEnvironment() { setEnv("KESTRIX_TEST_FAULT", "idle:hang"); }
        ~FaultInEnvironment() { setEnv("KESTRIX_TEST_FAULT", nullptr); }
    } fault;
    EditorHost e("kx_editor", timeoutSet ? "HANG_TIMEOUT = 2\n" : "");
    ASSERT_TRUE(e.ok());
    const std::vector<unsigned> pids = e.records().loadPids();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(e.open(), 1);
    ASSERT_TRUE(e.idleUntil([&] { return e.records().has("kx_editor editor idle hang"); }))
        << "the editor's idle never ran";
    auto broken = [&] { return e.host().dispatch(effVendorSpecific, 654987, 998723, nullptr, 0.5f) == 1; };
    if (timeoutSet) {
        EXPECT_TRUE(e.idleUntil(broken, 30000)) << "the stuck plug-in was not ended";
        EXPECT_TRUE(waitForProcessEnd(pids[0], 10000)) << "the plug-in's process still runs";
        EXPECT_TRUE(e.messages().messages().empty());
        return;
    }
    // A call without a time-out of its own waits for the stuck main thread.
    std::thread call([&] { e.host().dispatch(effGetPlugCategory); });
    std::vector<MLLoggedMessage> shown;
    for (int i = 0; i < 600 && shown.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shown = e.messages().messages();
    }
    const bool alive = mlProcessAlive(pids[0]);
    killProcess(pids[0]);  // the answer was No: the call waits until the process is gone
    call.join();
    ASSERT_EQ(shown.size(), 1u) << "no question about the stuck plug-in";
    EXPECT_EQ(shown[0].first, "Kestrix");
    const std::string head = "kx_editor is not responding (effEditIdle, ";
    EXPECT_EQ(shown[0].second.compare(0, head.size(), head), 0) << shown[0].second;
    EXPECT_TRUE(alive) << "the plug-in's process was ended though the answer was No";
}

INSTANTIATE_TEST_SUITE_P(HangTimeout, EditorIdleHang, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Set" : "Zero");
                         });

}  // namespace

namespace {

// The bridged editor looks exactly as the same plug-in's editor loaded into
// the host itself: the host's window shows the same pixels. Wine does not
// paint a window that another process re-parented into one of its own (and
// its null driver paints nothing at all), so this runs on X11 only.
TEST(EditorPixels, BridgedLooksLikeInProcess) {
    if (!hostWindowPixelsReadable())
        GTEST_SKIP() << "Wine paints no window that another process re-parented: window tree and messages only";
    PluginRecords records;
    TestHost local;
    std::string error;
    ASSERT_TRUE(local.load(binDir() + pluginFile("kx_editor"), &error)) << error;
    local.open();
    HostWindow localWindow;
    ASSERT_TRUE(localWindow.create(kHostWidth, kHostHeight, "in-process host"));
    ASSERT_EQ(local.dispatch(effEditOpen, 0, 0, localWindow.parentPointer()), 1);
    Image expected;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
        local.dispatch(effEditIdle);
        localWindow.pump();  // Win32 paints through the host's message loop
        if (HostWindow::capture(localWindow.handle(), &expected) && showsPattern(expected, 0, 0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(showsPattern(expected, 0, 0));
    local.dispatch(effEditClose);

    EditorHost e("kx_editor", "");
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    Image bridged;
    EXPECT_TRUE(e.idleUntil([&] {
        return HostWindow::capture(e.window().handle(), &bridged) && bridged.width == expected.width &&
               bridged.height == expected.height && bridged.rgb == expected.rgb;
    })) << "the bridged editor's pixels differ from the in-process editor's";
    e.close();
}

// The separated window shows the plug-in's editor, also at the size the
// plug-in asked for later. Under Wine too, where its display driver paints
// (a desktop of its X11 driver): a top-level window of the tarrow is painted
// there, unlike one that was re-parented.
TEST(EditorPixels, SeparatedWindowShowsThePattern) {
    if (!HostWindow::canCapture())
        GTEST_SKIP() << "no window's pixels can be read here (Wine's null display driver shows no window)";
    EditorHost e("kx_editor", "USE_SEPARATED_GUI=1\nGUI_AUTOCLOSE=1\n");
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    WindowHandle window = 0;
    ASSERT_TRUE(e.idleUntil([&] { return (window = separatedWindow()) != 0; })) << "no separated window";
    EXPECT_TRUE(e.idleUntil([&] { return windowShowsPattern(window); }))
        << "the separated window does not show the pattern";
    e.host().setParameter(0, 1.0f);  // the editor asks for 700 x 500
    EXPECT_TRUE(e.idleUntil([&] {
        const WindowGeometry g = HostWindow::geometryOf(window);
        return g.clientWidth == 700 && g.clientHeight == 500;
    })) << "the separated window kept its size";
    EXPECT_TRUE(e.idleUntil([&] { return windowShowsPattern(window, 700, 500); }))
        << "the separated window does not show the resized pattern";
    e.close();
    EXPECT_TRUE(e.idleUntil([&] { return !HostWindow::exists(window); }));
    EXPECT_TRUE(noMessages(e));
}


// The separated window stays in sight when the host shows its own (empty)
// editor window where the plug-in's window is, above it, as a host that
// shows its window after effEditOpen does: the plug-in's pattern is what
// the screen shows there, also once the editor grew to 700 x 500.
TEST(EditorPixels, SeparatedWindowIsNotCoveredByTheHostsWindow) {
    if (!HostWindow::canCapture())
        GTEST_SKIP() << "no window's pixels can be read here (Wine's null display driver shows no window)";
    EditorHost e("kx_editor", "USE_SEPARATED_GUI=1\nGUI_AUTOCLOSE=1\n");
    ASSERT_TRUE(e.ok());
    openAsHostsDo(e);
    WindowHandle window = 0;
    ASSERT_TRUE(e.idleUntil([&] { return (window = separatedWindow()) != 0; })) << "no separated window";
    const WindowGeometry g = HostWindow::geometryOf(window);
    e.window().moveTo(g.x, g.y);
    e.window().raise();
    EXPECT_TRUE(e.idleUntil([&] { return windowShowsPattern(window); }))
        << "the host's window covers the separated window";
    e.host().setParameter(0, 1.0f);  // the editor asks for 700 x 500
    EXPECT_TRUE(e.idleUntil([&] { return windowShowsPattern(window, 700, 500); }))
        << "the host's window covers the grown separated window";
    e.close();
    EXPECT_TRUE(e.idleUntil([&] { return !HostWindow::exists(window); }));
    EXPECT_TRUE(noMessages(e));
}

}  // namespace
