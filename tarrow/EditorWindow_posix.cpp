// X11 editor windows of the tarrow, through a display connection of the
// tarrow's own (the display named by DISPLAY, inherited from the host). See
// EditorWindow.h.
//
// The main loop serves this connection, the timers and the queue in one
// place: the connection's descriptor and a timer descriptor are watched by
// MLApp's loop, so nothing polls. One timer ticks every 20 ms while any
// editor window is open and gives each window its idle; every 50th tick of a
// window is its refresh (once a second).
//
// X errors (a window that the host destroyed with ours inside it, a window id
// gone stale) are recorded by the error handler and never end the tarrow.
#include "EditorWindow.h"

#include "EditorWindowState.h"
#include "MLApp.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <set>
#include <vector>

namespace editor_window {
namespace {

constexpr int kIdlePeriodMs = 20;
constexpr int kRefreshTicks = 1000 / kIdlePeriodMs;

Display* gDisplay = nullptr;
bool gDisplayTried = false;
Window gHolder = 0;  // the hidden window's counterpart: parent of editor windows
Atom gWmProtocols = 0, gWmDelete = 0, gNetWmState = 0, gNetWmStateAbove = 0, gNetWmName = 0, gUtf8 = 0;
int gTimerFd = -1;
std::set<WindowId> gTimed;  // windows whose timers run
int gLastErrorCode = 0;
unsigned long gErrorCount = 0;

int recordError(Display*, XErrorEvent* event) {
    gLastErrorCode = event->error_code;
    ++gErrorCount;
    return 0;
}

void serveEvents();

void onTick(void*, int fd) {
    std::uint64_t expirations = 0;
    while (read(fd, &expirations, sizeof(expirations)) < 0 && errno == EINTR) {
    }
    const std::vector<WindowId> windows(gTimed.begin(), gTimed.end());
    for (WindowId window : windows) {
        if (!gTimed.count(window)) continue;  // closed by an earlier one's idle
        EditorState* state = stateOfWindow(window);
        if (!state) continue;
        onTimer(*state, 0);
        state = stateOfWindow(window);
        if (state && gTimed.count(window) && ++state->ticks % kRefreshTicks == 0) onTimer(*state, 1);
    }
    // Events that Xlib read while we waited for replies wake no poll.
    serveEvents();
}

void onConnectionReadable(void*, int) { serveEvents(); }

void serveEvents() {
    if (!gDisplay) return;
    while (XPending(gDisplay) > 0) {
        XEvent event;
        XNextEvent(gDisplay, &event);
        EditorState* state = stateOfWindow(event.xany.window);
        if (!state) continue;
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == gWmDelete) {
            const WindowId window = state->window;
            userClosed(*state);
            os::destroyWindow(window);
        } else if (event.type == ButtonPress) {
            onClick(*state, event.xbutton.y);
        }
    }
}

bool ensureDisplay() {
    if (gDisplayTried) return gDisplay != nullptr;
    gDisplayTried = true;
    XInitThreads();
    gDisplay = XOpenDisplay(nullptr);
    if (!gDisplay) return false;
    XSetErrorHandler(recordError);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    gHolder = XCreateWindow(gDisplay, DefaultRootWindow(gDisplay), -100, -100, 1, 1, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &attributes);
    gWmProtocols = XInternAtom(gDisplay, "WM_PROTOCOLS", False);
    gWmDelete = XInternAtom(gDisplay, "WM_DELETE_WINDOW", False);
    gNetWmState = XInternAtom(gDisplay, "_NET_WM_STATE", False);
    gNetWmStateAbove = XInternAtom(gDisplay, "_NET_WM_STATE_ABOVE", False);
    gNetWmName = XInternAtom(gDisplay, "_NET_WM_NAME", False);
    gUtf8 = XInternAtom(gDisplay, "UTF8_STRING", False);
    XSync(gDisplay, False);
    gTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (MLApp* app = MLApp::instance()) {
        app->watchFd(ConnectionNumber(gDisplay), onConnectionReadable, nullptr);
        if (gTimerFd >= 0) app->watchFd(gTimerFd, onTick, nullptr);
    }
    return true;
}

void armTimer(bool on) {
    if (gTimerFd < 0) return;
    itimerspec period{};
    if (on) {
        period.it_interval.tv_nsec = kIdlePeriodMs * 1000000L;
        period.it_value = period.it_interval;
    }
    timerfd_settime(gTimerFd, 0, &period, nullptr);
}

Window xid(WindowId window) { return static_cast<Window>(window); }

unsigned dimension(int value) { return value > 0 ? static_cast<unsigned>(value) : 1u; }

}  // namespace

namespace os {

WindowId createWindow(EditorState& state, int width, int height, const char* title, bool onTop) {
    if (!ensureDisplay()) return 0;
    Display* d = gDisplay;
    const Window parent = state.separated ? DefaultRootWindow(d) : gHolder;
    const unsigned long black = BlackPixel(d, DefaultScreen(d));
    const Window window =
        XCreateSimpleWindow(d, parent, 0, 0, dimension(width), dimension(height), 0, black, black);
    if (!window) return 0;
    XSelectInput(d, window, ButtonPressMask | StructureNotifyMask);
    if (state.separated) {
        XStoreName(d, window, title);
        XChangeProperty(d, window, gNetWmName, gUtf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::string(title).size()));
        XSetWMProtocols(d, window, &gWmDelete, 1);
        if (onTop) {
            XChangeProperty(d, window, gNetWmState, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&gNetWmStateAbove), 1);
        }
    }
    XMapWindow(d, window);
    // The plug-in makes its editor a child of this window through a
    // connection of its own: the window must exist on the server first.
    XSync(d, False);
    initialiseWindow(state, window);
    XFlush(d);
    return window;
}

void setText(WindowId window, const char* text) {
    if (gDisplay) XStoreName(gDisplay, xid(window), text);
}

void sizeToEditor(WindowId window, int width, int height) { resize(window, width, height); }

void resize(WindowId window, int width, int height) {
    if (!gDisplay) return;
    XResizeWindow(gDisplay, xid(window), dimension(width), dimension(height));
    XFlush(gDisplay);
}

void placeHiddenControls(WindowId, int) {
    // The editor window of X11 has no controls.
}

void sendToBottom(WindowId window) {
    if (gDisplay) XLowerWindow(gDisplay, xid(window));
}

void startTimers(WindowId window) {
    const bool first = gTimed.empty();
    gTimed.insert(window);
    if (first) armTimer(true);
}

void killTimers(WindowId window) {
    gTimed.erase(window);
    if (gTimed.empty()) armTimer(false);
}

void invalidate(WindowId window, bool whole, int, int) {
    // The strip at the editor's bottom edge is empty: it asks for nothing.
    if (!gDisplay || !whole) return;
    XClearArea(gDisplay, xid(window), 0, 0, 0, 0, True);
    XFlush(gDisplay);
}

bool takeBack(WindowId window, int* error) {
    if (!gDisplay) return false;
    const unsigned long errorsBefore = gErrorCount;
    XReparentWindow(gDisplay, xid(window), gHolder, 0, 0);
    XSync(gDisplay, False);
    if (gErrorCount == errorsBefore) return true;
    *error = gLastErrorCode;
    return false;
}

void destroyWindow(WindowId window) {
    if (!gDisplay || !window) return;
    XDestroyWindow(gDisplay, xid(window));
    XSync(gDisplay, False);
}

bool windowAlive(WindowId window) {
    if (!gDisplay || !window) return false;
    const unsigned long errorsBefore = gErrorCount;
    XWindowAttributes attributes;
    const Status got = XGetWindowAttributes(gDisplay, xid(window), &attributes);
    XSync(gDisplay, False);
    return got != 0 && gErrorCount == errorsBefore;
}

void sendClose(WindowId window) {
    if (EditorState* state = stateOfWindow(window)) onClose(*state);
    destroyWindow(window);
}

}  // namespace os
}  // namespace editor_window
