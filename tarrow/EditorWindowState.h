// What the shared part of the editor windows (EditorWindow.cpp) and the window
// system of the OS (EditorWindow_posix.cpp / EditorWindow_win32.cpp) share.
// [main-thread] only.
#pragma once

#include "MLSharedMemory.h"

#include <cstdint>
#include <memory>

class LinkContext;

namespace editor_window {

// An editor window: HWND on Windows, X11 Window id on X11; 0 is none.
using WindowId = std::uintptr_t;

struct EditorState {
    LinkContext* link = nullptr;
    WindowId window = 0;
    bool separated = false;
    // The last size the plug-in asked for; 0 x 0 before any.
    std::int32_t requestedWidth = 0, requestedHeight = 0;
    std::unique_ptr<MLSharedBuffer> handleSegment;
    // X11: idle ticks since the window opened (the refresh counts them).
    int ticks = 0;
    // The tarrow closes the window itself (not the user's close box).
    bool closingByUs = false;
    // The window was destroyed from outside (with the host's window).
    bool windowGone = false;
};

// The state of the link's window; null when the link has no window.
EditorState* stateOf(const LinkContext* link);
// The state of a window; null when the window is none of ours.
EditorState* stateOfWindow(WindowId window);

// --- the shared operations the OS part calls ---------------------------------
// The window's initialisation: the plug-in's editor opens in it, the rectangle
// is taken, the window takes the editor's size, the timers start.
void initialiseWindow(EditorState& state, WindowId window);
// A timer of the window: 0 idle, 1 refresh.
void onTimer(EditorState& state, int timer);
// The window is being closed (WM_CLOSE, the window manager's close): timers
// stop, the plug-in's editor closes, the editor-open byte is cleared and the
// window forgotten. The OS part ends the window afterwards.
void onClose(EditorState& state);
// The user closed the window (the window manager's close of a separated
// window): as onClose, and the link's window is forgotten. The OS part
// destroys the window afterwards.
void userClosed(EditorState& state);
// A click at y in the window.
void onClick(EditorState& state, int y);

// --- the OS part ---------------------------------------------------------------
namespace os {
// Creates the window (the editor window of template 105 under the holder
// window, or the separated top-level window) and runs initialiseWindow from
// inside. 0 when no window could be made; *error receives the system error.
WindowId createWindow(EditorState& state, int width, int height, const char* title, bool onTop);
void setText(WindowId window, const char* text);
// Sizes the window so that its client area is width x height (style
// adjustment), without moving it.
void sizeToEditor(WindowId window, int width, int height);
// Sizes the window to exactly width x height (no adjustment, move or activation).
void resize(WindowId window, int width, int height);
// Hides the template's controls and moves them below an editor of this height.
void placeHiddenControls(WindowId window, int editorHeight);
void sendToBottom(WindowId window);
void startTimers(WindowId window);
void killTimers(WindowId window);
// Invalidation without erasing: the whole window, or the empty strip at the
// editor's bottom edge.
void invalidate(WindowId window, bool whole, int editorWidth, int editorHeight);
// Makes the holder window the window's parent again; false with the system
// error code in *error.
bool takeBack(WindowId window, int* error);
// Destroys a window without further ado.
void destroyWindow(WindowId window);
// Whether the window still exists.
bool windowAlive(WindowId window);
// Delivers a close to the window (Windows: WM_CLOSE; it calls onClose and ends
// the window). Returns after the window is gone.
void sendClose(WindowId window);
}  // namespace os

}  // namespace editor_window
