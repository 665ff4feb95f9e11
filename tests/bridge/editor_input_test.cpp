// Input in the bridged editor: what a user's mouse and keyboard do there
// reaches the plug-in exactly as when the plug-in is loaded into the host.
//
// The same script of user input (HostWindow's input: XTest on X11, SendInput
// on Windows) is played against kx_editor loaded into this process and
// against the bridged kx_editor in each GUI mode, once with the host's window
// where it was made and once after it has moved. kx_editor records every
// press, release, drag motion, wheel notch, crossing, key and focus change in
// its window's coordinates ("input ..." records, KxEditor.cpp); the records
// and the parameter that its slider sets must be the same. kx_editor reports
// its slider's edits to the host as 32-bit builds of a common framework do,
// with a value the host must not take (0.0): a bridge that writes automation
// back into the plug-in snaps the slider to its minimum.
#include "Bundle.h"
#include "EditorHost.h"
#include "HostWindow.h"
#include "TestHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <functional>
#include <string>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using namespace vst;

namespace {

constexpr int kLevelParameter = 1;
// Where the host's window goes for the second round (the screen's coordinates).
constexpr int kMovedX = 160, kMovedY = 120;
// A point of the host's own area, outside the editor (400 x 300 at its top left).
constexpr int kHostAreaX = 700, kHostAreaY = 550;

// The editor as a user meets it: the window whose area starts at the editor's
// top left corner, the host's window, and the host's GUI loop.
struct Target {
    std::function<WindowHandle()> editorOrigin;
    HostWindow* host;
    std::function<void(int ms)> idle;
};

// Puts the pointer on no window of the test: right of and below the host's.
void awayFromEveryWindow(const Target& t) {
    HostWindow::pointerTo(t.host->handle(), kHostWidth + 20, kHostHeight + 20);
    t.idle(100);
}

void clickHostArea(const Target& t) {
    HostWindow::pointerTo(t.host->handle(), kHostAreaX, kHostAreaY);
    t.idle(40);
    HostWindow::button(1, true);
    t.idle(40);
    HostWindow::button(1, false);
    t.idle(40);
}

// One round of the user's input. After each piece the host's loop runs for a
// moment, as a user is never quicker than that.
void playRound(const Target& t) {
    const auto at = [&](int x, int y) {
        HostWindow::pointerTo(t.editorOrigin(), x, y);
        t.idle(40);
    };
    const auto button = [&](int b, bool down) {
        HostWindow::button(b, down);
        t.idle(40);
    };
    const auto type = [&](const char* text) {
        HostWindow::typeText(text);
        t.idle(60);
    };
    at(100, 60);  // enters the editor
    button(1, true);  // a click takes the keyboard and sets the slider
    button(1, false);
    type("kx");
    at(50, 250);  // a double click
    button(1, true);
    button(1, false);
    button(1, true);
    button(1, false);
    at(150, 150);
    HostWindow::wheel(true);
    t.idle(40);
    HostWindow::wheel(false);
    t.idle(40);
    at(300, 100);  // a right click
    button(3, true);
    button(3, false);
    at(200, 150);  // a drag upwards that leaves the editor at its right edge
    button(1, true);
    at(200, 120);
    at(200, 90);
    at(460, 50);
    button(1, false);
    // A click in the host's own area gives the keyboard back to the host.
    clickHostArea(t);
    type("h");
    awayFromEveryWindow(t);
}

// Both rounds: where the host's window was made, then after it moved.
void playBothRounds(const Target& t) {
    // Each run starts with the keyboard at the host (a separated editor
    // window may have taken it as it appeared).
    HostWindow::resetKeyboardFocus();
    clickHostArea(t);
    awayFromEveryWindow(t);
    playRound(t);
    t.host->moveTo(kMovedX, kMovedY);
    t.idle(200);
    playRound(t);
}

// The input records from the pointer's first arrival on: what came before is
// no user's doing (Windows activates a separated window, a top-level one, as
// it appears, and gives it the keyboard).
std::vector<std::string> inputRecords(const PluginRecords& records) {
    std::vector<std::string> out;
    const std::string prefix = "kx_editor input ";
    for (const std::string& line : records.lines()) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string record = line.substr(prefix.size());
        if (out.empty() && record.compare(0, 6, "enter ") != 0) continue;
        out.push_back(record);
    }
    return out;
}

// Waits until the records hold the plug-in's part of both rounds (the end of
// the second drag).
bool roundsRecorded(const PluginRecords& records) {
    int dragsEnded = 0;
    for (const std::string& r : inputRecords(records)) dragsEnded += r == "release 1 460 50";
    return dragsEnded >= 2;
}

bool isKeyboardRecord(const std::string& r) { return r.compare(0, 4, "key ") == 0 || r.compare(0, 6, "focus ") == 0; }

// The records without those of the keyboard, where the keyboard focus does not
// follow the input the same way every time (Wine).
std::vector<std::string> comparable(const std::vector<std::string>& records) {
    if (HostWindow::keyboardFocusIsDeterministic()) return records;
    std::vector<std::string> out;
    for (const std::string& r : records)
        if (!isKeyboardRecord(r)) out.push_back(r);
    return out;
}

// What the in-process editor received: the reference.
struct Reference {
    std::vector<std::string> records;
    float level = 0;
    std::string hostTyped;
};

Reference inProcessReference() {
    Reference ref;
    PluginRecords records;
    TestHost local;
    std::string error;
    if (!local.load(binDir() + pluginFile("kx_editor"), &error)) {
        ADD_FAILURE() << error;
        return ref;
    }
    local.open();
    HostWindow window;
    if (!window.create(kHostWidth, kHostHeight, "in-process host")) {
        ADD_FAILURE() << "no host window";
        return ref;
    }
    EXPECT_EQ(local.dispatch(effEditOpen, 0, 0, window.parentPointer()), 1);
    const auto idle = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            window.pump();
            local.dispatch(effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
    };
    idle(200);
    playBothRounds(Target{[&] { return window.handle(); }, &window, idle});
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!roundsRecorded(records) && std::chrono::steady_clock::now() < end) idle(50);
    ref.records = inputRecords(records);
    ref.level = local.getParameter(kLevelParameter);
    ref.hostTyped = window.typed();
    local.dispatch(effEditClose);
    return ref;
}

// The reference holds what the script does, so that a run in which no input
// reached any editor cannot pass as "the same".
::testing::AssertionResult coversTheScript(const Reference& ref) {
    static const char* const kExpected[] = {
        "enter 100 60",      "press 1 100 60 1",   "focus in",        "key k",
        "key x",             "press 1 50 250 2",   "wheel up 150 150", "wheel down 150 150",
        "press 3 300 100 1", "motion 200 120",     "release 1 460 50", "focus out",
    };
    for (const char* line : kExpected) {
        if (!HostWindow::keyboardFocusIsDeterministic() && isKeyboardRecord(line)) continue;
        if (std::find(ref.records.begin(), ref.records.end(), line) == ref.records.end())
            return ::testing::AssertionFailure() << "the in-process editor did not record \"" << line << "\"";
    }
    return ::testing::AssertionSuccess();
}

// The records in order, without the pointer's leaving: Windows posts
// WM_MOUSELEAVE apart from the mouse's own messages, so where it falls among
// them (and where the pointer then is) varies from run to run, in-process too.
std::vector<std::string> withoutLeaving(const std::vector<std::string>& records) {
    std::vector<std::string> out;
    for (const std::string& r : records)
        if (r.compare(0, 6, "leave ") != 0) out.push_back(r);
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += "  " + l + "\n";
    return text;
}

struct InputMode {
    const char* name;
    const char* settings;
    bool separated;
};

class EditorInput : public ::testing::TestWithParam<InputMode> {};


TEST_P(EditorInput, ReachesThePluginAsInProcess) {
    if (!HostWindow::canSendInput()) GTEST_SKIP() << "no way to send a user's input here (no XTest)";
    const Reference ref = inProcessReference();
    ASSERT_TRUE(coversTheScript(ref)) << "in-process records:\n" << joined(ref.records);
    // The slider ends where the drag left the editor: 50 of 300 from the top.
    EXPECT_NEAR(ref.level, 1.0f - 50.0f / 300.0f, 1e-4);
    const bool keyboard = HostWindow::keyboardFocusIsDeterministic();
    if (keyboard) {
        EXPECT_EQ(ref.hostTyped, "hh");
    }

    EditorHost e("kx_editor", GetParam().settings);
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.open(), 1);
    WindowHandle separated = 0;
    if (GetParam().separated) {
        ASSERT_TRUE(e.idleUntil([&] {
            for (WindowHandle w : HostWindow::topLevelWindows())
                if (HostWindow::nameOf(w) == "kx_editor" && HostWindow::isShown(w)) separated = w;
            return separated != 0;
        })) << "no separated window";
    } else {
        ASSERT_TRUE(e.idleUntil([&] { return e.tarrowWindow() != 0; })) << "no editor in the host's window";
    }
    e.idleFor(300);
    const WindowHandle host = e.window().handle();
    playBothRounds(Target{[&] { return separated ? separated : host; }, &e.window(), [&](int ms) { e.idleFor(ms); }});
    EXPECT_TRUE(e.idleUntil([&] { return roundsRecorded(e.records()); }));
    e.idleFor(200);
    const std::vector<std::string> bridged = inputRecords(e.records());
    EXPECT_EQ(withoutLeaving(comparable(bridged)), withoutLeaving(comparable(ref.records)))
        << "bridged:\n" << joined(bridged) << "in-process:\n" << joined(ref.records);
    EXPECT_EQ(bridged.size() - withoutLeaving(bridged).size(), ref.records.size() - withoutLeaving(ref.records).size())
        << "the pointer left the editor a different number of times";
    EXPECT_FLOAT_EQ(e.host().getParameter(kLevelParameter), ref.level);
    if (keyboard) {
        EXPECT_EQ(e.window().typed(), ref.hostTyped);
    }
    e.close();
    if (!keyboard)
        GTEST_SKIP() << "the mouse's input was compared; the keyboard's is not: under Wine the keyboard focus does "
                        "not follow clicks the same way every time";
}

// The separated window stays above the host's, which a click raises where a
// window manager is at work (Windows), so that the host's window, once moved,
// never covers the editor.
INSTANTIATE_TEST_SUITE_P(Modes, EditorInput,
                         ::testing::Values(InputMode{"Legacy", "LEGACY_INTEGRATED_MODE=1\n", false},
                                           InputMode{"Intermediate", "LEGACY_INTEGRATED_MODE=0\n", false},
                                           InputMode{"Separated", "USE_SEPARATED_GUI=1\nGUI_AUTOCLOSE=1\nGUI_WINDOW_ALWAYS_ON_TOP=1\n", true}),
                         [](const ::testing::TestParamInfo<InputMode>& info) { return info.param.name; });

}  // namespace
