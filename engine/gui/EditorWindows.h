// The engine's window operations for the bridged editor, one implementation
// per window system: Win32 windows (EditorWindows_win32.cpp) and X11 windows
// (EditorWindows_posix.cpp). A window is named by its system handle: an HWND
// on Windows, an X11 Window id elsewhere; 0 is no window.
//
// X11: the engine talks to the X server through a display connection of its
// own (the host's connection is not ours to use), opened on first use for the
// display named by DISPLAY and kept for the life of the process. Every call
// runs under an X error trap: an error (a window that another client has
// destroyed meanwhile) is recorded and makes the call fail, never ends the
// host. The trap is our connection's own (Xlib's per-connection error hooks):
// the process-wide error handler, which the host and the engine copies of
// other bundles in the same process share, is never replaced.
//
// All calls are made on the host's GUI thread (the thread of effEditOpen,
// effEditClose and effEditIdle), except postToIntermediate. [main-thread]
#pragma once

#include <cstdint>

namespace engine_gui {

using WindowId = std::uintptr_t;

// Who serves the intermediate window's messages (the editor object).
class IntermediateClient {
public:
    virtual ~IntermediateClient() = default;
    // [main-thread] kDrainAutomationMessage: the queued automation reaches the host.
    virtual void drainAutomation() = 0;
    // [main-thread] kApplySizeRequestMessage: the plug-in's size request reaches the host.
    virtual void applySizeRequest() = 0;
};

// Messages of the intermediate window (Win32: posted window messages).
constexpr unsigned kDrainAutomationMessage = 32843;  // 0x804B
constexpr unsigned kApplySizeRequestMessage = 32844; // 0x804C

// Whether window names a window that exists now.
bool windowExists(WindowId window);
// FORCE_CHILD_WINDOW_CLIPPING: from parent upwards, every child window below
// the first caption, popup, thick-frame or top-level window gains the
// clip-children and clip-siblings styles. X11 has no clip styles (a child
// window never draws over its siblings' or its children's areas there), so it
// does nothing on X11.
void forceChildClipping(WindowId parent);
// Makes newParent the parent of child, at (0, 0) of newParent's area.
bool reparent(WindowId child, WindowId newParent);
// The intermediate window of the non-legacy mode: a visible child of parent,
// width x height, that knows its client (Win32: dialog 101 with the client in
// its user data). 0 when it could not be made.
WindowId createIntermediate(WindowId parent, IntermediateClient* client, int width, int height);
// Sizes a window (no move) and has it redrawn.
void resize(WindowId window, int width, int height);
// Releases an intermediate window that the engine no longer uses: destroyed
// when no window of the tarrow is left inside it, else left to go with the
// host's window (X11 hides it).
void releaseIntermediate(WindowId window, WindowId tarrowWindow);
// [any-thread] Posts message to the intermediate window's own thread. False
// where the window system has no such messages (X11): the caller then
// delivers at the next effEditIdle, which the host calls on its GUI thread.
bool postToIntermediate(WindowId window, unsigned message);
// Runs call(context) and returns its result. Win32: the call runs on a
// helper thread while this (the host's GUI) thread serves the messages that
// other threads send to its windows: once the tarrow's window sits in the
// host's window, the tarrow's own window calls (a window destroyed or
// hidden there) may wait for this thread, which meanwhile waits for the
// tarrow's answer. Elsewhere the call simply runs here.
bool callServingWindowMessages(bool (*call)(void* context), void* context);
// Runs fn(context) on the thread that waits in callServingWindowMessages
// when the calling thread is that call's helper thread (the host's GUI
// thread runs it while it waits, and this thread waits for it); on the
// calling thread otherwise. [any-thread]
void runOnWaitingGuiThread(void (*fn)(void* context), void* context);
// The parent of a window (0 when none or unknown); for tests and checks.
WindowId parentOf(WindowId window);

}  // namespace engine_gui
