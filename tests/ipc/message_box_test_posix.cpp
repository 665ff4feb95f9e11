// The message box of the Linux trees (ipc/MLMessageBox.h) and the message
// sink without a display.
//  - Layout: the pure function the box draws with.
//  - Without a display: a child process's message returns at once, its
//    question is answered No, standard error and the user's log say what
//    the box would have said.
//  - On a display (the entry runs under a private Xvfb): a child process
//    shows the real box; the test finds it by its title, reads back the
//    pixels of its text and answers it with XTest keys and clicks, or with
//    the window manager's close message.
#include "MLLog.h"
#include "MLMessage.h"
#include "MLMessageBox.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kxtest::ChildProcess;

constexpr int kBoxWaitMs = 10000;    // for a box to appear, be drawn, go
constexpr int kChildWaitMs = 10000;  // for the child to end once answered
constexpr int kExitShown = 20, kExitYes = 21, kExitNo = 22;  // message_box_peer.cpp

// Polls until done() or ms have passed; the last answer of done().
bool waitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets or removes an environment variable for the scope, then puts it back.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        kxtest::setEnv(name, value);
    }
    ~EnvScope() { kxtest::setEnv(name_.c_str(), had_ ? old_.c_str() : nullptr); }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// Measures of a monospaced font for the pure layout: 6 pixels a character.
MLMessageBoxMetrics fixedMetrics(int screenWidth = 1280, int screenHeight = 1024) {
    MLMessageBoxMetrics m;
    m.ascent = 11;
    m.descent = 2;
    m.textWidth = [](const std::string& s) {
        int chars = 0;
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80) ++chars;
        return 6 * chars;
    };
    m.screenWidth = screenWidth;
    m.screenHeight = screenHeight;
    return m;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// ---------------------------------------------------------------- layout

TEST(MessageBoxLayout, LeadingLineBreaksAreNotShown) {
    const struct {
        const char* text;
        const char* body;
    } cases[] = {
        {"\nDispatcher opcode 1 failed (x/2).", "Dispatcher opcode 1 failed (x/2)."},
        {"\r\n\n\r\ntwo\nlines\n", "two\nlines\n"},
        {"a\n\nb", "a\n\nb"},
        {"\n\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mlMessageBoxBody(c.text), c.body) << c.text;
}

TEST(MessageBoxLayout, LinesBreakAtLineBreaksAndWrapAtSpaces) {
    const std::string words = repeat("word ", 100);  // 500 characters, wider than a line
    // 72 characters of 6 pixels a line: 14 words (69 characters; 15 would be 74).
    const std::string fourteen = repeat("word ", 13) + "word";
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"one line", "Failed to open data structures", {"Failed to open data structures"}},
        {"line breaks", "one\ntwo\r\nthree", {"one", "two", "three"}},
        {"blank line kept, trailing ones not", "a\n\nb\n\n", {"a", "", "b"}},
        {"tab", "a\tb", {"a    b"}},
        {"empty", "", {""}},
        {"wrapped at spaces", words, {fourteen, fourteen, fourteen, fourteen, fourteen, fourteen, fourteen,
                                      "word word"}},
        {"a word wider than a line", std::string(200, 'x'), {std::string(72, 'x'), std::string(72, 'x'), std::string(56, 'x')}},
        {"UTF-8 kept whole", repeat("\xC3\xA9", 80), {repeat("\xC3\xA9", 72), repeat("\xC3\xA9", 8)}},
    };
    for (const auto& c : cases) {
        const MLMessageBoxLayout l = mlLayoutMessageBox(c.body, MLMessageBoxKind::Message, fixedMetrics());
        EXPECT_EQ(l.lines, c.lines) << c.name;
    }
}

TEST(MessageBoxLayout, ButtonsDefaultsAndPlaces) {
    const struct {
        MLMessageBoxKind kind;
        std::vector<std::string> labels;
        int defaultButton, cancelButton;
        bool icon;
    } cases[] = {
        {MLMessageBoxKind::Message, {"OK"}, 0, 0, false},
        {MLMessageBoxKind::Warning, {"OK"}, 0, 0, true},
        {MLMessageBoxKind::Question, {"Yes", "No"}, 1, 1, false},
    };
    const std::string text = "Synth is not responding (effMainsChanged, 10 s). End it?\n" + repeat("long ", 40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.labels.size() == 2 ? "question" : c.icon ? "warning" : "message");
        const MLMessageBoxLayout l = mlLayoutMessageBox(text, c.kind, fixedMetrics());
        EXPECT_EQ(l.labels, c.labels);
        ASSERT_EQ(l.buttons.size(), c.labels.size());
        EXPECT_EQ(l.defaultButton, c.defaultButton);
        EXPECT_EQ(l.cancelButton, c.cancelButton);
        EXPECT_EQ(l.icon.width > 0, c.icon);
        const MLBoxRect window{0, 0, l.width, l.height};
        // The text: inside the window, right of the sign, above the buttons,
        // as wide as its widest line.
        EXPECT_TRUE(window.contains(l.textArea.x, l.textArea.y));
        EXPECT_TRUE(window.contains(l.textArea.x + l.textArea.width - 1, l.textArea.y + l.textArea.height - 1));
        if (c.icon) {
            EXPECT_GE(l.textArea.x, l.icon.x + l.icon.width);
        }
        EXPECT_EQ(l.textArea.height, static_cast<int>(l.lines.size()) * l.lineHeight);
        int widest = 0;
        for (const std::string& line : l.lines) widest = std::max(widest, 6 * static_cast<int>(line.size()));
        EXPECT_EQ(l.textArea.width, widest);
        EXPECT_LE(l.textArea.width, 6 * 72);
        for (std::size_t i = 0; i < l.buttons.size(); ++i) {
            const MLBoxRect& b = l.buttons[i];
            EXPECT_TRUE(window.contains(b.x, b.y) && window.contains(b.x + b.width - 1, b.y + b.height - 1));
            EXPECT_GE(b.y, l.textArea.y + l.textArea.height);
            EXPECT_GE(b.width, 6 * static_cast<int>(c.labels[i].size()));
            if (i > 0) {  // left to right, apart
                EXPECT_GT(b.x, l.buttons[i - 1].x + l.buttons[i - 1].width);
            }
        }
        // The buttons are centred.
        const int left = l.buttons.front().x, right = l.width - (l.buttons.back().x + l.buttons.back().width);
        EXPECT_LE(std::abs(left - right), 1);
    }
}

TEST(MessageBoxLayout, ATextTallerThanTheScreenIsCutWithAnEllipsis) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + "\n";
    const MLMessageBoxMetrics m = fixedMetrics(800, 300);
    const MLMessageBoxLayout l = mlLayoutMessageBox(text, MLMessageBoxKind::Question, m);
    ASSERT_GT(l.lines.size(), 1u);
    EXPECT_LT(l.lines.size(), 500u);
    EXPECT_EQ(l.lines.front(), "line 0");
    EXPECT_EQ(l.lines.back().substr(l.lines.back().size() - 3), "...");
    EXPECT_LE(l.height, 300);
    ASSERT_EQ(l.buttons.size(), 2u);  // the buttons stay
}

// ------------------------------------------------------ without a display

namespace {
// The child that shows message boxes through the message sink.
std::string boxPeer() { return kxtest::ownProgram("kx_message_box_peer"); }
}  // namespace

// DISPLAY unset or naming no server: the message returns and the question is
// answered No at once; standard error has "[caption] text", the user's log
// the message and that it was not shown.
TEST(MessageBoxWithoutDisplay, ReturnsAtOnceWithTheDefaultAnswerAndLogs) {
    const struct {
        const char* name;
        const char* display;  // null: unset
        const char* mode;
        int exitCode;
        std::vector<std::string> logLines;
    } cases[] = {
        {"message, DISPLAY unset", nullptr, "show", kExitShown,
         {"message box [Kestrix] \\nDispatcher opcode 1 failed (x/2).", "message box not shown: no display"}},
        {"warning, no X server there", ":4093", "warn", kExitShown,
         {"message box [Kestrix] \\nDispatcher opcode 1 failed (x/2).", "message box not shown: no display"}},
        {"question, DISPLAY unset", nullptr, "ask", kExitNo,
         {"question box [Kestrix] \\nDispatcher opcode 1 failed (x/2).", "question box not shown: no display",
          "question box answered No"}},
        {"question, no X server there", ":4093", "ask", kExitNo,
         {"question box [Kestrix] \\nDispatcher opcode 1 failed (x/2).", "question box not shown: no display",
          "question box answered No"}},
    };
    kxtest::TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    EnvScope noMessageLog(KESTRIX_MESSAGE_LOG_ENV, nullptr);
    EnvScope noWayland("WAYLAND_DISPLAY", nullptr);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = folder.file("user" + std::to_string(n) + ".log");
        const std::string out = folder.file("out" + std::to_string(n++) + ".txt");
        EnvScope userLog(KESTRIX_LOG_ENV, log.c_str());
        EnvScope display("DISPLAY", c.display);
        ChildProcess child;
        ASSERT_TRUE(child.start({boxPeer(), c.mode, "Kestrix", "\nDispatcher opcode 1 failed (x/2)."}, out));
        EXPECT_EQ(child.wait(kChildWaitMs), c.exitCode);
        EXPECT_EQ(fileText(out), "[Kestrix] \nDispatcher opcode 1 failed (x/2).\n");
        const std::string logged = fileText(log);
        for (const std::string& line : c.logLines)
            EXPECT_NE(logged.find(" - " + line + "\n"), std::string::npos) << line << "\nlog:\n" << logged;
    }
}

// ------------------------------------------------------------ on a display

namespace {

int g_xErrors = 0;
// Windows may go while the test looks at them: errors are counted, not fatal.
int countXError(Display*, XErrorEvent*) {
    ++g_xErrors;
    return 0;
}

std::string windowTitle(Display* d, Window w) {
    std::string title;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 8) title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty()) return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

std::vector<Atom> atomList(Display* d, Window w, const char* property) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32)
            for (unsigned long i = 0; i < count; ++i) atoms.push_back(reinterpret_cast<Atom*>(data)[i]);
        XFree(data);
    }
    return atoms;
}

// The viewable window with this title, anywhere under w; 0 when none.
Window findByTitle(Display* d, Window w, const std::string& title) {
    XWindowAttributes a;
    if (windowTitle(d, w) == title && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = findByTitle(d, children[i], title);
    if (children) XFree(children);
    return found;
}

// ASCII text as the box passes it to the font.
std::vector<XChar2b> chars(const std::string& s) {
    std::vector<XChar2b> out;
    for (unsigned char c : s) {
        XChar2b g;
        g.byte1 = 0;
        g.byte2 = c;
        out.push_back(g);
    }
    return out;
}

// The test's own connection to the display the entry runs on, with the font
// the box uses (the first of its list that the server has).
class TestDisplay {
public:
    TestDisplay() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return;
        d_ = XOpenDisplay(nullptr);
        if (!d_) return;
        XSetErrorHandler(countXError);
        for (const std::string& f : mlMessageBoxFontNames())
            if ((font_ = XLoadQueryFont(d_, f.c_str())) != nullptr) break;
    }
    ~TestDisplay() {
        if (font_) XFreeFont(d_, font_);
        if (d_) XCloseDisplay(d_);
    }
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    Display* d() const { return d_; }
    XFontStruct* font() const { return font_; }
    int screen() const { return DefaultScreen(d_); }
    Window root() const { return RootWindow(d_, screen()); }

    // The layout the box computes for this text on this display.
    MLMessageBoxLayout layout(const std::string& text, MLMessageBoxKind kind) const {
        MLMessageBoxMetrics m;
        m.ascent = font_->ascent;
        m.descent = font_->descent;
        XFontStruct* f = font_;
        m.textWidth = [f](const std::string& s) {
            std::vector<XChar2b> g = chars(s);
            return g.empty() ? 0 : XTextWidth16(f, g.data(), static_cast<int>(g.size()));
        };
        m.screenWidth = DisplayWidth(d_, screen());
        m.screenHeight = DisplayHeight(d_, screen());
        return mlLayoutMessageBox(mlMessageBoxBody(text), kind, m);
    }

    // Where the text's pixels are: true for each pixel of the text area that
    // has the text's colour (black), row by row. In the box's window, or
    // (window 0) as the layout's lines drawn with the font on white.
    bool inkOf(Window w, const MLMessageBoxLayout& l, std::vector<bool>* ink) const {
        const MLBoxRect& r = l.textArea;
        if (r.width <= 0 || r.height <= 0) return false;
        Pixmap pixmap = 0;
        Drawable source = w;
        int sx = r.x, sy = r.y;
        if (!w) {
            pixmap = XCreatePixmap(d_, root(), static_cast<unsigned>(r.width), static_cast<unsigned>(r.height),
                                   static_cast<unsigned>(DefaultDepth(d_, screen())));
            GC gc = XCreateGC(d_, pixmap, 0, nullptr);
            XSetFont(d_, gc, font_->fid);
            XSetForeground(d_, gc, WhitePixel(d_, screen()));
            XFillRectangle(d_, pixmap, gc, 0, 0, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
            XSetForeground(d_, gc, BlackPixel(d_, screen()));
            for (std::size_t i = 0; i < l.lines.size(); ++i) {
                std::vector<XChar2b> g = chars(l.lines[i]);
                if (!g.empty())
                    XDrawString16(d_, pixmap, gc, l.textX - r.x,
                                  l.firstBaseline - r.y + static_cast<int>(i) * l.lineHeight, g.data(),
                                  static_cast<int>(g.size()));
            }
            XFreeGC(d_, gc);
            source = pixmap;
            sx = sy = 0;
        }
        const int errors = g_xErrors;
        XImage* image = XGetImage(d_, source, sx, sy, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height),
                                  AllPlanes, ZPixmap);
        XSync(d_, False);
        if (pixmap) XFreePixmap(d_, pixmap);
        if (!image || g_xErrors != errors) {
            if (image) XDestroyImage(image);
            return false;
        }
        ink->assign(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height), false);
        const unsigned long black = BlackPixel(d_, screen());
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                (*ink)[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(x)] =
                    XGetPixel(image, x, y) == black;
        XDestroyImage(image);
        return true;
    }

    // The number of pixels in the rectangle that are neither black nor the
    // colour of the window's corner (the box's face).
    int colouredPixels(Window w, const MLBoxRect& r) const {
        XImage* corner = XGetImage(d_, w, 0, 0, 1, 1, AllPlanes, ZPixmap);
        XImage* image = XGetImage(d_, w, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height),
                                  AllPlanes, ZPixmap);
        int n = 0;
        if (corner && image) {
            const unsigned long face = XGetPixel(corner, 0, 0), black = BlackPixel(d_, screen());
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    if (p != face && p != black) ++n;
                }
        }
        if (corner) XDestroyImage(corner);
        if (image) XDestroyImage(image);
        return n;
    }

    void key(const std::vector<KeySym>& chord) const {
        for (KeySym k : chord) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), True, CurrentTime);
        for (auto k = chord.rbegin(); k != chord.rend(); ++k)
            XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, *k), False, CurrentTime);
        XSync(d_, False);
    }
    void moveTo(int x, int y) const {
        XTestFakeMotionEvent(d_, screen(), x, y, CurrentTime);
        XSync(d_, False);
    }
    void button(bool down) const {
        XTestFakeButtonEvent(d_, 1, down ? True : False, CurrentTime);
        XSync(d_, False);
    }
    // What a window manager sends for its close button.
    void closeFromWindowManager(Window w) const {
        XEvent e;
        std::memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        XSync(d_, False);
    }

private:
    Display* d_ = nullptr;
    XFontStruct* font_ = nullptr;
};

// One thing the test does to the box.
struct Step {
    enum Kind { Key, Click, PressOn, ReleaseOutside, Close } kind;
    std::vector<KeySym> keys;  // Key: pressed together, released in reverse
    int button = -1;           // Click, PressOn: the button's index in the layout
};
Step keys(std::vector<KeySym> k) { return Step{Step::Key, std::move(k), -1}; }
Step click(int button) { return Step{Step::Click, {}, button}; }
Step pressOn(int button) { return Step{Step::PressOn, {}, button}; }
Step releaseOutside() { return Step{Step::ReleaseOutside, {}, -1}; }
Step closeButton() { return Step{Step::Close, {}, -1}; }

struct BoxCase {
    const char* name;
    const char* mode;  // message_box_peer.cpp
    const char* text;
    std::vector<Step> steps;
    int exitCode;
};

}  // namespace

TEST(MessageBoxOnDisplay, ShowsTheTextAndAnswersKeysClicksAndClose) {
    TestDisplay x;
    if (!x.d()) GTEST_SKIP() << "no X display (the entry runs under tools/with-xvfb.sh)";
    ASSERT_NE(x.font(), nullptr) << "none of the box's fonts loads";
    int xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(x.d(), &xtestEvent, &xtestError, &major, &minor)) << "no XTest on this display";

    const std::string longText = "\nThe plug-in did not answer the call in time. " + repeat("Its editor stays closed. ", 12) +
                                 "\nSecond paragraph.";
    const BoxCase cases[] = {
        {"message: Return presses OK", "show", "\nDispatcher opcode 1 failed (x/2).", {keys({XK_Return})}, kExitShown},
        {"message: Escape", "show", "Failed to open data structures", {keys({XK_Escape})}, kExitShown},
        {"message: click on OK", "show", "Plugin path is invalid!", {click(0)}, kExitShown},
        {"message: the window manager's close", "show", "Error creating shared buffer", {closeButton()}, kExitShown},
        {"warning: space presses OK, long text wrapped", "warn", longText.c_str(), {keys({XK_space})}, kExitShown},
        {"not top-most: Return", "plain", "This buffer already exists (abc) - please report this", {keys({XK_Return})},
         kExitShown},
        {"question: Return on the default No", "ask", "End it?", {keys({XK_Return})}, kExitNo},
        {"question: Tab then Return is Yes", "ask", "Synth is not responding. End it?", {keys({XK_Tab}), keys({XK_Return})},
         kExitYes},
        {"question: Tab twice then Return is No", "ask", "Again?", {keys({XK_Tab}), keys({XK_Tab}), keys({XK_Return})},
         kExitNo},
        {"question: Left then space is Yes", "ask", "Left?", {keys({XK_Left}), keys({XK_space})}, kExitYes},
        {"question: Right then Return is Yes", "ask", "Right?", {keys({XK_Right}), keys({XK_Return})}, kExitYes},
        {"question: Shift+Tab then Return is Yes", "ask", "Back?", {keys({XK_Shift_L, XK_Tab}), keys({XK_Return})},
         kExitYes},
        {"question: Escape is No", "ask", "Escape?\nSecond line.", {keys({XK_Escape})}, kExitNo},
        {"question: click on Yes", "ask", "Click Yes?", {click(0)}, kExitYes},
        {"question: click on No", "ask", "Click No?", {click(1)}, kExitNo},
        {"question: released off the button answers nothing", "ask", "Changed your mind?",
         {pressOn(0), releaseOutside(), keys({XK_Escape})}, kExitNo},
        {"question: the window manager's close is No", "ask", "Close?", {closeButton()}, kExitNo},
    };

    kxtest::TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    EnvScope noMessageLog(KESTRIX_MESSAGE_LOG_ENV, nullptr);
    EnvScope userLog(KESTRIX_LOG_ENV, folder.file("user.log").c_str());
    const Atom dialogType = XInternAtom(x.d(), "_NET_WM_WINDOW_TYPE_DIALOG", False);
    const Atom above = XInternAtom(x.d(), "_NET_WM_STATE_ABOVE", False);
    int n = 0;
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string caption = "Kestrix box " + std::to_string(n);
        const std::string out = folder.file("out" + std::to_string(n++) + ".txt");
        const MLMessageBoxKind kind = std::string(c.mode) == "ask"    ? MLMessageBoxKind::Question
                                      : std::string(c.mode) == "warn" ? MLMessageBoxKind::Warning
                                                                      : MLMessageBoxKind::Message;
        const MLMessageBoxLayout l = x.layout(c.text, kind);
        ChildProcess child;
        ASSERT_TRUE(child.start({boxPeer(), c.mode, caption, c.text}, out));

        // The box appears, titled with the caption, as a dialog of the
        // layout's size, centred, above the others unless told not to.
        Window w = 0;
        ASSERT_TRUE(waitFor([&] { return (w = findByTitle(x.d(), x.root(), caption)) != 0; }, kBoxWaitMs))
            << "no window titled \"" << caption << "\"";
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(x.d(), w, &a));
        EXPECT_EQ(a.width, l.width);
        EXPECT_EQ(a.height, l.height);
        int originX = 0, originY = 0;
        Window ignored = 0;
        ASSERT_TRUE(XTranslateCoordinates(x.d(), w, x.root(), 0, 0, &originX, &originY, &ignored));
        EXPECT_LE(std::abs(originX - (DisplayWidth(x.d(), x.screen()) - l.width) / 2), 1);
        EXPECT_LE(std::abs(originY - (DisplayHeight(x.d(), x.screen()) - l.height) / 2), 1);
        EXPECT_EQ(atomList(x.d(), w, "_NET_WM_WINDOW_TYPE"), std::vector<Atom>{dialogType});
        const std::vector<Atom> state = atomList(x.d(), w, "_NET_WM_STATE");
        EXPECT_EQ(std::find(state.begin(), state.end(), above) != state.end(), std::string(c.mode) != "plain");

        // Its text is drawn: the text area's black pixels are those of the
        // layout's lines drawn with the same font.
        std::vector<bool> expected, shown;
        ASSERT_TRUE(x.inkOf(0, l, &expected));
        ASSERT_GT(std::count(expected.begin(), expected.end(), true), 0);
        ASSERT_TRUE(waitFor([&] { return x.inkOf(w, l, &shown) && shown == expected; }, kBoxWaitMs))
            << "the text area does not show the text";
        if (kind == MLMessageBoxKind::Warning) {
            EXPECT_GT(x.colouredPixels(w, l.icon), 0) << "no warning sign";
        }

        // The call waits for the answer.
        EXPECT_EQ(child.wait(0), kxtest::kTimedOut);
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::Key:
                x.key(s.keys);
                break;
            case Step::Click:
            case Step::PressOn:
                x.moveTo(originX + l.buttons.at(static_cast<std::size_t>(s.button)).centreX(),
                         originY + l.buttons.at(static_cast<std::size_t>(s.button)).centreY());
                x.button(true);
                if (s.kind == Step::Click) x.button(false);
                break;
            case Step::ReleaseOutside:
                x.moveTo(originX + l.textArea.centreX(), originY + l.textArea.centreY());
                x.button(false);
                break;
            case Step::Close:
                x.closeFromWindowManager(w);
                break;
            }
        }
        EXPECT_EQ(child.wait(kChildWaitMs), c.exitCode);
        EXPECT_TRUE(waitFor([&] { return findByTitle(x.d(), x.root(), caption) == 0; }, kBoxWaitMs))
            << "the box is still there";
        // The line on standard error stays.
        EXPECT_EQ(fileText(out), "[" + caption + "] " + c.text + "\n");
    }
}
