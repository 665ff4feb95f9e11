/*
 * Implements the view on X11. open makes a child window of the host's window on a display
 * connection of its own and selects the events it needs. Each idle pass drains that connection's
 * queue, hands events for the view's window to translate, which turns them into EditorInput
 * records for the editor, and repaints the four quadrants once if an exposure series ended. resize
 * repaints at once, and paint syncs before reporting the first paint, so the callback comes after
 * the drawing reached the server. close tears down window and connection and may be called again.
 */
#include "KxEditorView.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kxtest {
namespace {

// Packs the channels as 0xRRGGBB: kBottomRight (255, 255, 255) gives 0xFFFFFF and kTopLeft (255,
// 0, 0) gives 0xFF0000.
unsigned long pixelOf(PatternColour c) {
    // TrueColor visuals of 24 bits: 0xRRGGBB.
    return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) | c.b;
}

}  // namespace

bool EditorView::open(void* parent, int width, int height) {
    // A failed connection leaves display_ and window_ as they were, so isOpen keeps its value and
    // there is nothing to close.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    display_ = d;
    width_ = width;
    height_ = height;
    // Border width, border pixel and background pixel are all 0; paint's four rectangles cover the
    // whole width by height area.
    const Window window = XCreateSimpleWindow(d, static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent)), 0, 0,
                                              static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    // ButtonMotionMask reports motion only while a button is held, and StructureNotifyMask brings
    // the window's own DestroyNotify that idle watches for.
    XSelectInput(d, window,
                 ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask |
                     EnterWindowMask | LeaveWindowMask | KeyPressMask | FocusChangeMask);
    XMapWindow(d, window);
    // The round trip makes the server create and map the window before window_ marks the view
    // open, so grandparent can query it at once.
    XSync(d, False);
    window_ = window;
    return true;
}

std::uintptr_t EditorView::grandparent() const {
    Display* d = static_cast<Display*>(display_);
    if (!d || !window_) return 0;
    Window w = static_cast<Window>(window_);
    // Two XQueryTree steps, window to parent and parent to its parent; any failed query gives 0.
    for (int up = 0; up < 2; ++up) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
        // XQueryTree allocates the child list, which is not used here but must be freed.
        if (children) XFree(children);
        w = parent;
    }
    return w;
}

void EditorView::close() {
    Display* d = static_cast<Display*>(display_);
    // display_ is null before a successful open and after a close, so repeated calls, including
    // the destructor's, return here.
    if (!d) return;
    // window_ is already 0 when idle saw the window's DestroyNotify, so a window destroyed with
    // its parent is not destroyed a second time.
    if (window_) XDestroyWindow(d, static_cast<Window>(window_));
    XCloseDisplay(d);
    display_ = nullptr;
    window_ = 0;
}

void EditorView::idle() {
    Display* d = static_cast<Display*>(display_);
    if (!d) return;
    bool exposed = false;
    // Drains every queued event without blocking, since idle is called from the host's own loop.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        // Count 0 marks the last Expose of a series, so a burst of exposures gives one paint after
        // the loop.
        if (event.type == Expose && event.xexpose.count == 0) exposed = true;
        // Clearing window_ stops translate, paint and close from using a window that is gone; the
        // DestroyNotify itself is then not translated.
        if (event.type == DestroyNotify && event.xdestroywindow.window == static_cast<Window>(window_)) window_ = 0;
        // Events of any other window on this connection are dropped.
        if (window_ && event.xany.window == static_cast<Window>(window_)) translate(&event);
    }
    if (exposed) paint();
}

void EditorView::translate(const void* nativeEvent) {
    const XEvent& event = *static_cast<const XEvent*>(nativeEvent);
    EditorInput in;
    switch (event.type) {
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent& b = event.xbutton;
            in.x = b.x, in.y = b.y, in.time = static_cast<unsigned>(b.time);
            // Buttons 4 and 5 are wheel steps, each arriving as a press and a release; only the
            // press is passed on, so one step gives one wheel input.
            if (b.button == Button4 || b.button == Button5) {
                if (event.type == ButtonRelease) return;
                in.kind = b.button == Button4 ? EditorInput::WheelUp : EditorInput::WheelDown;
            } else if (b.button >= Button1 && b.button <= Button3) {
                in.kind = event.type == ButtonPress ? EditorInput::Press : EditorInput::Release;
                in.button = static_cast<int>(b.button);
                // A click gives the editor the keyboard, as toolkits do.
                if (event.type == ButtonPress)
                    XSetInputFocus(static_cast<Display*>(display_), b.window, RevertToParent, b.time);
            } else {
                // Buttons above 3 give no input.
                return;
            }
            break;
        }
        case MotionNotify:
            in.kind = EditorInput::Motion;
            in.x = event.xmotion.x, in.y = event.xmotion.y, in.time = static_cast<unsigned>(event.xmotion.time);
            break;
        case EnterNotify:
        case LeaveNotify:
            // Crossings that a grab makes tell nothing of where the pointer went.
            if (event.xcrossing.mode != NotifyNormal) return;
            in.kind = event.type == EnterNotify ? EditorInput::Enter : EditorInput::Leave;
            in.x = event.xcrossing.x, in.y = event.xcrossing.y, in.time = static_cast<unsigned>(event.xcrossing.time);
            break;
        case KeyPress: {
            char text[8] = {};
            XKeyEvent key = event.xkey;
            // XLookupString turns the key into text under the current modifiers; keys with no text
            // or a control character below 32, such as Return or Escape, are dropped, and only the
            // first character is kept.
            if (XLookupString(&key, text, sizeof(text), nullptr, nullptr) < 1 || text[0] < 32) return;
            in.kind = EditorInput::Key;
            in.key = text[0];
            in.time = static_cast<unsigned>(key.time);
            break;
        }
        case FocusIn:
        case FocusOut:
            // The pointer's focus (focus on the root window) is no keyboard
            // focus of this window.
            if (event.xfocus.detail == NotifyPointer || event.xfocus.mode != NotifyNormal) return;
            // Key and focus inputs keep x and y at 0 from EditorInput's defaults.
            in.kind = event.type == FocusIn ? EditorInput::FocusGained : EditorInput::FocusLost;
            break;
        default:
            return;
    }
    input(in);
}

void EditorView::resize(int width, int height) {
    Display* d = static_cast<Display*>(display_);
    width_ = width;
    height_ = height;
    if (!d || !window_) return;
    XResizeWindow(d, static_cast<Window>(window_), static_cast<unsigned>(width), static_cast<unsigned>(height));
    // Repaints directly rather than waiting for an Expose from the resize.
    paint();
}

void EditorView::paint() {
    Display* d = static_cast<Display*>(display_);
    if (!d || !window_) return;
    const Window w = static_cast<Window>(window_);
    // A fresh GC per paint, freed below, so the view keeps no drawing state between paints.
    GC gc = XCreateGC(d, w, 0, nullptr);
    // Odd sizes go to the right and bottom: width 401 gives hw 200, so the left quadrants are 200
    // wide and the right ones 201 wide from x 200.
    const int hw = width_ / 2, hh = height_ / 2;
    const struct {
        PatternColour colour;
        int x, y, width, height;
    } quadrants[] = {{kTopLeft, 0, 0, hw, hh},
                     {kTopRight, hw, 0, width_ - hw, hh},
                     {kBottomLeft, 0, hh, hw, height_ - hh},
                     {kBottomRight, hw, hh, width_ - hw, height_ - hh}};
    for (const auto& q : quadrants) {
        XSetForeground(d, gc, pixelOf(q.colour));
        XFillRectangle(d, w, gc, q.x, q.y, static_cast<unsigned>(q.width), static_cast<unsigned>(q.height));
    }
    XFreeGC(d, gc);
    // The sync pushes the fills to the server before painted reports the first paint.
    XSync(d, False);
    painted();
}

}  // namespace kxtest
