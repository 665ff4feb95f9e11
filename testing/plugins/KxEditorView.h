// The window of kx_editor's editor, per window system (KxEditorView_posix.cpp:
// an X11 child window through a display connection of the plug-in's own, as
// Linux plug-ins do; KxEditorView_win32.cpp: a Win32 child window). It draws
// a fixed pattern of four known colours in the quadrants of its area:
//   top left red, top right green, bottom left blue, bottom right white.
// The X11 view handles its events and redraws only in idle, as common Linux
// plug-in frameworks do.
#pragma once

#include <cstdint>

namespace kxtest {

struct PatternColour {
    unsigned char r, g, b;
};
inline constexpr PatternColour kTopLeft{255, 0, 0};
inline constexpr PatternColour kTopRight{0, 255, 0};
inline constexpr PatternColour kBottomLeft{0, 0, 255};
inline constexpr PatternColour kBottomRight{255, 255, 255};

class EditorView {
public:
    // onFirstPaint is called once, when the pattern is first drawn.
    EditorView(void (*onFirstPaint)(void* context), void* context) : onFirstPaint_(onFirstPaint), context_(context) {}
    ~EditorView() { close(); }

    // parent: HWND or X11 Window id. False when no window could be made.
    bool open(void* parent, int width, int height);
    void close();
    void idle();
    void resize(int width, int height);
    bool isOpen() const { return window_ != 0; }
    // The parent of the window's parent (where the host's editor window put
    // the window it gave us), 0 when unknown.
    std::uintptr_t grandparent() const;

private:
    void paint();
    void painted() {
        if (firstPaintDone_) return;
        firstPaintDone_ = true;
        if (onFirstPaint_) onFirstPaint_(context_);
    }

    void (*onFirstPaint_)(void*);
    void* context_;
    void* display_ = nullptr;
    std::uintptr_t window_ = 0;
    int width_ = 0, height_ = 0;
    bool firstPaintDone_ = false;
    // The window system's side of the view (its per-OS file), where the
    // window procedure paints.
    friend struct EditorViewSystem;
};

}  // namespace kxtest
