#include "KxEditorView.h"

#include <X11/Xlib.h>

namespace kxtest {
namespace {

unsigned long pixelOf(PatternColour c) {
    // TrueColor visuals of 24 bits: 0xRRGGBB.
    return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) | c.b;
}

}  // namespace

bool EditorView::open(void* parent, int width, int height) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    display_ = d;
    width_ = width;
    height_ = height;
    const Window window = XCreateSimpleWindow(d, static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent)), 0, 0,
                                              static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XSelectInput(d, window, ExposureMask | StructureNotifyMask);
    XMapWindow(d, window);
    XSync(d, False);
    window_ = window;
    return true;
}

std::uintptr_t EditorView::grandparent() const {
    Display* d = static_cast<Display*>(display_);
    if (!d || !window_) return 0;
    Window w = static_cast<Window>(window_);
    for (int up = 0; up < 2; ++up) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        w = parent;
    }
    return w;
}

void EditorView::close() {
    Display* d = static_cast<Display*>(display_);
    if (!d) return;
    if (window_) XDestroyWindow(d, static_cast<Window>(window_));
    XCloseDisplay(d);
    display_ = nullptr;
    window_ = 0;
}

void EditorView::idle() {
    Display* d = static_cast<Display*>(display_);
    if (!d) return;
    bool exposed = false;
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == Expose && event.xexpose.count == 0) exposed = true;
        if (event.type == DestroyNotify && event.xdestroywindow.window == static_cast<Window>(window_)) window_ = 0;
    }
    if (exposed) paint();
}

void EditorView::resize(int width, int height) {
    Display* d = static_cast<Display*>(display_);
    width_ = width;
    height_ = height;
    if (!d || !window_) return;
    XResizeWindow(d, static_cast<Window>(window_), static_cast<unsigned>(width), static_cast<unsigned>(height));
    paint();
}

void EditorView::paint() {
    Display* d = static_cast<Display*>(display_);
    if (!d || !window_) return;
    const Window w = static_cast<Window>(window_);
    GC gc = XCreateGC(d, w, 0, nullptr);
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
    XSync(d, False);
    painted();
}

}  // namespace kxtest
