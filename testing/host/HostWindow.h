// A real top-level window of a host, for a plug-in's editor: what effEditOpen
// receives as its parent (an HWND on Windows, an X11 Window id elsewhere).
// Also the window-system look-ups that editor tests make: the window tree,
// sizes, names and the pixels of a window, children drawn by other processes
// included.
//
// X11: the window lives on a display connection of its own (DISPLAY). X errors
// on that connection (a window that another process destroyed) are recorded,
// never fatal; errors of other connections go to the handler that was there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxhost {

using WindowHandle = std::uintptr_t;

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // width * height * 3, rows top to bottom
    // The colour at (x, y) as 0xRRGGBB; 0 outside.
    std::uint32_t at(int x, int y) const;
    bool savePpm(const std::string& path) const;
};

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    int clientWidth = 0, clientHeight = 0;  // the area inside frame and border
};

class HostWindow {
public:
    HostWindow() = default;
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Creates and shows the window with a client area of width x height.
    bool create(int width, int height, const char* title);
    void destroy();
    WindowHandle handle() const { return window_; }
    void* parentPointer() const { return reinterpret_cast<void*>(window_); }
    void resize(int width, int height);
    // Handles the window's pending events; false once the user closed it.
    // A click in the window's own area takes the keyboard focus, as a host
    // does; what is typed while it has the focus is kept (typed()).
    bool pump();
    // The characters typed into this window (not into an editor inside it).
    const std::string& typed() const { return typed_; }
    // Moves the (top-level) window so that its area's top left corner is at
    // (x, y) of the screen.
    void moveTo(int x, int y);
    // Puts the window above the other top-level windows, as a host that shows
    // its editor window once the plug-in has opened in it.
    void raise();

    // Whether the pixels of windows can be read here: X11 with a display;
    // Windows where the screen shows what windows paint (not Wine's null
    // display driver).
    static bool canCapture();
    // The pixels of a window, children drawn by other clients included (X11:
    // the window's own area; Windows: what the screen shows of its client
    // area).
    static bool capture(WindowHandle window, Image* out);
    // Whether a window that another process re-parented into one of this
    // process's windows is painted there (not under Wine, which keeps the
    // tree and the messages right but shows no pixels of it).
    static bool showsReparentedWindowsOfOtherProcesses();

    // A plain child window of parent (shown), for hosts that nest their
    // editor windows; destroyed with its parent.
    static WindowHandle createChild(WindowHandle parent, int width, int height);
    // The window's style bits (Win32 GWL_STYLE); 0 where windows have none (X11).
    static long styleOf(WindowHandle window);
    // The style bits that make a window clip its children and siblings
    // (Win32 WS_CLIPCHILDREN | WS_CLIPSIBLINGS); 0 where windows have none (X11).
    static long clippingStyle();

    // The window tree.
    static bool exists(WindowHandle window);
    static WindowHandle parentOf(WindowHandle window);
    static std::vector<WindowHandle> childrenOf(WindowHandle window);
    // Every window below window, depth first.
    static std::vector<WindowHandle> descendantsOf(WindowHandle window);
    // Top-level windows (X11: children of the root window).
    static std::vector<WindowHandle> topLevelWindows();
    // Position in the parent and outer size (X11: border included; Win32: the
    // window rectangle, frame and border included).
    static WindowGeometry geometryOf(WindowHandle window);
    static std::string nameOf(WindowHandle window);
    // Asks a top-level window to close as its close box would (X11:
    // WM_DELETE_WINDOW; Win32: WM_CLOSE).
    static void requestClose(WindowHandle window);
    // Whether the window asks to stay above others (X11: _NET_WM_STATE_ABOVE;
    // Win32: top-most).
    static bool isAlwaysOnTop(WindowHandle window);
    // Whether the window is shown (X11: viewable).
    static bool isShown(WindowHandle window);

    // Input as a user's mouse and keyboard make it (X11: XTest; Windows:
    // SendInput), for the editor tests; each call returns once the window
    // system has taken the input. Whether it can be sent here.
    static bool canSendInput();
    // Moves the pointer to (x, y) of a window's area (outside it too).
    static void pointerTo(WindowHandle window, int x, int y);
    // Presses or releases a mouse button: 1 left, 2 middle, 3 right.
    static void button(int button, bool down);
    // One notch of the wheel, up or down.
    static void wheel(bool up);
    // Types lower-case letters and digits on the keyboard.
    static void typeText(const std::string& text);
    // Whether the keyboard focus follows that input the same way every time.
    // Not under Wine: now and then a click there leaves the keyboard where it
    // was, or it moves for a moment between windows of different threads.
    static bool keyboardFocusIsDeterministic();
    // Gives the keyboard back to no window in particular (X11: the pointer's
    // window), so that each test starts alike.
    static void resetKeyboardFocus();

private:
    WindowHandle window_ = 0;
    bool closed_ = false;
    std::string typed_;
};

}  // namespace kxhost
