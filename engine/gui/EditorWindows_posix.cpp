// X11 windows of the bridged editor, through the engine's own display
// connection. See EditorWindows.h.
#include "EditorWindows.h"

#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// XESetWireToError, the per-connection error hook (after the standard
// headers: it defines min and max as macros).
#include <X11/Xlibint.h>

namespace engine_gui {
namespace {

std::mutex gLock;  // the connection and the trap
Display* gDisplay = nullptr;
bool gDisplayTried = false;
int gErrors = 0;

// Xlib's error handler (XSetErrorHandler) is one for the whole process, and
// every bundle loaded into the host brings its own copy of this engine, each
// on its own thread: one copy restoring the handler while another one's
// trap is still set would let that copy's errors reach Xlib's default
// handler, which ends the host. So the process-wide handler is never
// touched: the errors of our own connection stop at the connection's own
// hooks (one per error code, XESetWireToError), which record them and tell
// Xlib not to report them. Errors of other connections never come here.
Bool recordError(Display*, XErrorEvent*, xError*) {
    ++gErrors;  // under gLock: only our calls read from our connection
    return False;
}

Display* openDisplay() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    for (int code = 1; code < 256; ++code) XESetWireToError(d, code, recordError);
    return d;
}

// Holds the lock and catches the X errors of the calls made meanwhile; ok()
// syncs with the server and tells whether any of them failed.
class Trap {
public:
    Trap() : guard_(gLock) {
        if (!gDisplayTried) {
            gDisplayTried = true;
            gDisplay = openDisplay();
        }
        if (!gDisplay) return;
        // What an earlier call left unread belongs to that call.
        XSync(gDisplay, False);
        gErrors = 0;
    }
    ~Trap() {
        if (gDisplay) XSync(gDisplay, False);
    }
    Display* display() const { return gDisplay; }
    bool ok() {
        if (!gDisplay) return false;
        XSync(gDisplay, False);
        return gErrors == 0;
    }

private:
    std::lock_guard<std::mutex> guard_;
};

}  // namespace

bool windowExists(WindowId window) {
    if (!window) return false;
    Trap trap;
    if (!trap.display()) return false;
    XWindowAttributes attributes;
    const Status got = XGetWindowAttributes(trap.display(), static_cast<Window>(window), &attributes);
    return trap.ok() && got != 0;
}

void forceChildClipping(WindowId) {
    // Nothing to do: X11 windows have no clip styles; a window never draws
    // over its children or its siblings there.
}

bool reparent(WindowId child, WindowId newParent) {
    Trap trap;
    if (!trap.display()) return false;
    XReparentWindow(trap.display(), static_cast<Window>(child), static_cast<Window>(newParent), 0, 0);
    XMapWindow(trap.display(), static_cast<Window>(child));
    return trap.ok();
}

WindowId createIntermediate(WindowId parent, IntermediateClient*, int width, int height) {
    Trap trap;
    if (!trap.display()) return 0;
    Display* d = trap.display();
    const Window window = XCreateSimpleWindow(d, static_cast<Window>(parent), 0, 0, static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, 0, BlackPixel(d, DefaultScreen(d)));
    if (!trap.ok() || !window) return 0;
    XMapWindow(d, window);
    return trap.ok() ? window : 0;
}

void resize(WindowId window, int width, int height) {
    if (width <= 0 || height <= 0) return;
    Trap trap;
    if (!trap.display()) return;
    XResizeWindow(trap.display(), static_cast<Window>(window), static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    trap.ok();
}

void releaseIntermediate(WindowId window, WindowId tarrowWindow) {
    Trap trap;
    if (!trap.display()) return;
    Display* d = trap.display();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, static_cast<Window>(window), &root, &parent, &children, &count) || !trap.ok()) return;
    bool holdsTarrowWindow = false;
    for (unsigned i = 0; i < count; ++i) holdsTarrowWindow |= children[i] == static_cast<Window>(tarrowWindow);
    if (children) XFree(children);
    // Destroying the window would destroy the tarrow's window inside it; the
    // host's window takes it along later.
    if (holdsTarrowWindow) {
        XUnmapWindow(d, static_cast<Window>(window));
        return;
    }
    XDestroyWindow(d, static_cast<Window>(window));
    trap.ok();
}

bool postToIntermediate(WindowId, unsigned) { return false; }

bool callServingWindowMessages(bool (*call)(void*), void* context) { return call(context); }

void runOnWaitingGuiThread(void (*fn)(void*), void* context) { fn(context); }

WindowId parentOf(WindowId window) {
    Trap trap;
    if (!trap.display()) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    const Status got = XQueryTree(trap.display(), static_cast<Window>(window), &root, &parent, &children, &count);
    if (children) XFree(children);
    return trap.ok() && got ? parent : 0;
}

}  // namespace engine_gui
