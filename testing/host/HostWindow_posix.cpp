/*
 * Implements HostWindow on X11 through one display connection that every method shares under a
 * recursive lock. display() opens it from DISPLAY on first use and installs an error handler that
 * drops that connection's errors, so requests on windows that have gone just fail. The instance
 * methods act on the single window create() makes; pump() drains the connection's event queue,
 * tracking the close request, focus-taking clicks and typed characters. The static look-ups query
 * the window tree, geometry and properties, read pixels with XGetImage and fake user input through
 * XTest, each input step synced and paused by settle().
 */
#include "HostWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace kxhost {
namespace {

// Recursive because locked methods call others that lock again: create() calls isShown() and
// topLevelWindows() calls childrenOf().
std::recursive_mutex gLock;
// Opened on first use and kept for the process; every HostWindow and every static look-up uses it.
Display* gDisplay = nullptr;
int (*gPreviousHandler)(Display*, XErrorEvent*) = nullptr;

// Returning without calling the default handler keeps Xlib from ending the process on a BadWindow
// of this connection; errors of other connections still reach the handler that was installed
// before.
int recordError(Display* display, XErrorEvent* event) {
    if (display == gDisplay) return 0;
    return gPreviousHandler ? gPreviousHandler(display, event) : 0;
}

// A failed open leaves gDisplay null, so the next call tries again; the handler is installed only
// with the first successful open.
Display* display() {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    if (!gDisplay) {
        gDisplay = XOpenDisplay(nullptr);
        if (gDisplay) gPreviousHandler = XSetErrorHandler(recordError);
    }
    return gDisplay;
}

Window xid(WindowHandle w) { return static_cast<Window>(w); }

// Counts trailing zero bits: 0xFF0000 gives 16 and 0x00FF00 gives 8; a zero mask gives 0.
int shiftOf(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

// Leaves closed_ as it is.
HostWindow::~HostWindow() { destroy(); }

// Close box presses arrive as a WM_DELETE_WINDOW client message that pump() looks for, and the
// selected events are exactly those pump() handles.
bool HostWindow::create(int width, int height, const char* title) {
    Display* d = display();
    if (!d) return false;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, 0, BlackPixel(d, DefaultScreen(d)));
    if (!w) return false;
    XStoreName(d, w, title);
    Atom wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &wmDelete, 1);
    XSelectInput(d, w, StructureNotifyMask | ButtonPressMask | KeyPressMask);
    XMapWindow(d, w);
    // Syncing first puts the map request on the server before the viewable polls below.
    XSync(d, False);
    window_ = w;
    // Shown once mapped (no window manager under Xvfb maps at once).
    for (int i = 0; i < 200 && !isShown(window_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

// Does nothing without a window or display; closed_ is not reset.
void HostWindow::destroy() {
    if (!window_ || !gDisplay) return;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    XDestroyWindow(gDisplay, xid(window_));
    XSync(gDisplay, False);
    window_ = 0;
}

void HostWindow::resize(int width, int height) {
    if (!window_) return;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    // gDisplay is set whenever window_ is, since create() needed it.
    XResizeWindow(gDisplay, xid(window_), static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(gDisplay, False);
}

bool HostWindow::pump() {
    Display* d = display();
    if (!d || !window_) return !closed_;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    const Atom wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    // Drains every pending event of the shared connection, those for other windows too; they are
    // read and dropped. closed_ stays true once set.
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && e.xclient.window == xid(window_) &&
            static_cast<Atom>(e.xclient.data.l[0]) == wmDelete)
            closed_ = true;
        if (e.type == ButtonPress && e.xbutton.window == xid(window_))
            XSetInputFocus(d, xid(window_), RevertToParent, e.xbutton.time);
        if (e.type == KeyPress && e.xkey.window == xid(window_)) {
            char text[8] = {};
            // Only the first character of each key press is kept, and only from space upwards, so
            // control keys add nothing.
            if (XLookupString(&e.xkey, text, sizeof(text), nullptr, nullptr) > 0 && text[0] >= 32) typed_ += text[0];
        }
    }
    return !closed_;
}

void HostWindow::moveTo(int x, int y) {
    if (!window_) return;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    XMoveWindow(gDisplay, xid(window_), x, y);
    XSync(gDisplay, False);
}

void HostWindow::raise() {
    if (!window_) return;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    XRaiseWindow(gDisplay, xid(window_));
    XSync(gDisplay, False);
}

bool HostWindow::canSendInput() {
    Display* d = display();
    if (!d) return false;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    int event = 0, error = 0, major = 0, minor = 0;
    // True when the server offers XTest, which pointerTo, button and typeText need.
    return XTestQueryExtension(d, &event, &error, &major, &minor) != 0;
}

namespace {
// Each piece of input is processed by the server before the next is sent:
// the server merges motions still waiting in its queue, which a pointer
// moving at a user's pace never has.
void settle(Display* d) {
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}
}  // namespace

// (x, y) is relative to the window's own top left corner and is translated to root coordinates for
// the fake motion.
void HostWindow::pointerTo(WindowHandle window, int x, int y) {
    Display* d = display();
    if (!d) return;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(d, xid(window), DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), rootX, rootY, CurrentTime);
    settle(d);
}

void HostWindow::button(int button, bool down) {
    Display* d = display();
    if (!d) return;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    // X button numbers, so 4 and 5 are the wheel notches that wheel() sends.
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    settle(d);
}

void HostWindow::wheel(bool up) {
    HostWindow::button(up ? 4 : 5, true);
    HostWindow::button(up ? 4 : 5, false);
}

// The keysym is looked up from the one-character name, which matches only for letters and digits;
// other characters give keycode 0 and are skipped. No shift is pressed, so an upper-case letter
// types as lower case.
void HostWindow::typeText(const std::string& text) {
    Display* d = display();
    if (!d) return;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    for (char c : text) {
        const char name[2] = {c, 0};
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name));
        if (!code) continue;
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        settle(d);
    }
}

bool HostWindow::keyboardFocusIsDeterministic() { return true; }

void HostWindow::resetKeyboardFocus() {
    Display* d = display();
    if (!d) return;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    // The focus then follows the pointer's window.
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
}

// A black, borderless child at (0, 0) of parent, mapped at once; it dies with its parent.
WindowHandle HostWindow::createChild(WindowHandle parent, int width, int height) {
    Display* d = display();
    if (!d) return 0;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    const Window w = XCreateSimpleWindow(d, xid(parent), 0, 0, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, 0, BlackPixel(d, DefaultScreen(d)));
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

long HostWindow::styleOf(WindowHandle) { return 0; }
long HostWindow::clippingStyle() { return 0; }

// True whenever a display connection opens; no other check is made.
bool HostWindow::canCapture() { return display() != nullptr; }

bool HostWindow::capture(WindowHandle window, Image* out) {
    Display* d = display();
    if (!d) return false;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    XWindowAttributes a;
    // Only a viewable window is read, over its own area without the border.
    if (!XGetWindowAttributes(d, xid(window), &a) || a.map_state != IsViewable) return false;
    XImage* image = XGetImage(d, xid(window), 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    if (!image) return false;
    out->width = a.width;
    out->height = a.height;
    out->rgb.assign(static_cast<size_t>(a.width) * static_cast<size_t>(a.height) * 3, 0);
    // Each mask is taken as 8 bits wide, its value going straight into one byte: a red_mask of
    // 0xFF0000 shifts by 16.
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    size_t i = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            out->rgb[i++] = static_cast<unsigned char>((p & image->red_mask) >> rs);
            out->rgb[i++] = static_cast<unsigned char>((p & image->green_mask) >> gs);
            out->rgb[i++] = static_cast<unsigned char>((p & image->blue_mask) >> bs);
        }
    }
    XDestroyImage(image);
    return true;
}

bool HostWindow::showsReparentedWindowsOfOtherProcesses() { return true; }

bool HostWindow::exists(WindowHandle window) {
    Display* d = display();
    // Window 0 is never reported; for any other, a failed attribute query means the window is
    // gone.
    if (!d || !window) return false;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    XWindowAttributes a;
    return XGetWindowAttributes(d, xid(window), &a) != 0;
}

WindowHandle HostWindow::parentOf(WindowHandle window) {
    Display* d = display();
    if (!d) return 0;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, xid(window), &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    // Zero when the query fails; the root window's parent is also zero.
    return parent;
}

std::vector<WindowHandle> HostWindow::childrenOf(WindowHandle window) {
    std::vector<WindowHandle> result;
    Display* d = display();
    if (!d) return result;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, xid(window), &root, &parent, &children, &count)) return result;
    // XQueryTree lists children bottom to top in stacking order.
    for (unsigned i = 0; i < count; ++i) result.push_back(children[i]);
    if (children) XFree(children);
    return result;
}

std::vector<WindowHandle> HostWindow::topLevelWindows() {
    Display* d = display();
    return d ? childrenOf(DefaultRootWindow(d)) : std::vector<WindowHandle>();
}

WindowGeometry HostWindow::geometryOf(WindowHandle window) {
    WindowGeometry g;
    Display* d = display();
    if (!d) return g;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, xid(window), &a)) return g;
    g.x = a.x;
    g.y = a.y;
    g.clientWidth = a.width;
    g.clientHeight = a.height;
    // The border counts on both sides: 200 wide with a 1-pixel border gives 202, while clientWidth
    // stays 200.
    g.width = a.width + 2 * a.border_width;
    g.height = a.height + 2 * a.border_width;
    return g;
}

std::string HostWindow::nameOf(WindowHandle window) {
    Display* d = display();
    if (!d) return std::string();
    std::lock_guard<std::recursive_mutex> lock(gLock);
    char* name = nullptr;
    std::string result;
    // Empty when the window has no name or the fetch fails.
    if (XFetchName(d, xid(window), &name) && name) result = name;
    if (name) XFree(name);
    return result;
}

void HostWindow::requestClose(WindowHandle window) {
    Display* d = display();
    if (!d) return;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // Sent straight to the window with no event mask, so it goes to the client that created it,
    // which pump() expects for its own window.
    XSendEvent(d, xid(window), False, NoEventMask, &e);
    XSync(d, False);
}

bool HostWindow::isAlwaysOnTop(WindowHandle window) {
    Display* d = display();
    if (!d) return false;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False), above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Reads up to 64 atoms of _NET_WM_STATE; the window counts as on top if any of them is
    // _NET_WM_STATE_ABOVE.
    if (XGetWindowProperty(d, xid(window), state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) found |= atoms[i] == above;
    }
    if (data) XFree(data);
    return found;
}

bool HostWindow::isShown(WindowHandle window) {
    Display* d = display();
    if (!d) return false;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    XWindowAttributes a;
    // Viewable means the window and every one of its ancestors are mapped.
    return XGetWindowAttributes(d, xid(window), &a) && a.map_state == IsViewable;
}

}  // namespace kxhost
