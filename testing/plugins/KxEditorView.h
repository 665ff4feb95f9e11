// The window of kx_editor's editor, per window system (KxEditorView_posix.cpp:
// an X11 child window through a display connection of the plug-in's own, as
// Linux plug-ins do; KxEditorView_win32.cpp: a Win32 child window). It draws
// a fixed pattern of four known colours in the quadrants of its area:
//   top left red, top right green, bottom left blue, bottom right white.
// The X11 view handles its events and redraws only in idle, as common Linux
// plug-in frameworks do.
//
// Input: the view hands every mouse, wheel, crossing, key and focus event of
// its window to the editor, in the window's own coordinates, as a toolkit
// does. A press of a mouse button takes the keyboard focus (X11:
// XSetInputFocus on the view's window; Win32: SetFocus, with the mouse
// captured until the button is released, as X grabs it by itself).
#pragma once

#include <cstdint>

namespace kxtest {

struct EditorInput {
    enum Kind { Press, Release, Motion, WheelUp, WheelDown, Enter, Leave, Key, FocusGained, FocusLost };
    Kind kind = Press;
    int button = 0;  // Press and Release: 1 left, 2 middle, 3 right
    int x = 0, y = 0;  // in the view's window; Key and the focus events have none
    char key = 0;      // Key: the character typed
    unsigned time = 0;  // milliseconds, the window system's clock
};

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
    EditorView(void (*onFirstPaint)(void* context), void* context,
               void (*onInput)(void* context, const EditorInput& input) = nullptr)
        : onFirstPaint_(onFirstPaint), onInput_(onInput), context_(context) {}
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
    // The window system's event (an XEvent or a window message) as input.
    void translate(const void* nativeEvent);
    void painted() {
        if (firstPaintDone_) return;
        firstPaintDone_ = true;
        if (onFirstPaint_) onFirstPaint_(context_);
    }

    void input(const EditorInput& in) {
        if (onInput_) onInput_(context_, in);
    }

    void (*onFirstPaint_)(void*);
    void (*onInput_)(void*, const EditorInput&);
    void* context_;
    void* display_ = nullptr;
    std::uintptr_t window_ = 0;
    int width_ = 0, height_ = 0;
    bool firstPaintDone_ = false;
    bool pointerInside_ = false;  // Win32: the pointer's arrival was told
    // The window system's side of the view (its per-OS file), where the
    // window procedure paints.
    friend struct EditorViewSystem;
};

}  // namespace kxtest
