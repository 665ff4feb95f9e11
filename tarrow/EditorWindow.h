// The tarrow's editor windows: the window the bridged plug-in draws its
// editor into. In the integrated GUI mode the window is a child of a hidden
// holder window of the tarrow until the engine moves it into the host's
// window; its handle is published in the link's "GUI_HANDLE" segment
// (EditorHandle.h). In the separated GUI mode the window is a top-level
// window of its own, titled with the plug-in's name.
//
// The window drives the plug-in's editor: effEditIdle by the idle timer
// (20 ms on X11, whose plug-ins handle their events and redraw only there;
// 100 ms on Windows), a refresh each second, sizes that the plug-in asks for
// (audioMasterSizeWindow) and the orderly close.
//
// One implementation of the window system per OS (EditorWindow_posix.cpp:
// X11 through a display connection of the tarrow's own, EditorWindow_win32.cpp:
// dialog template 105); EditorWindow.cpp holds what both share.
//
// Everything runs on the tarrow's main thread, except sizeRequested.
#pragma once

#include <cstdint>

class LinkContext;

namespace editor_window {

// [main-thread] effEditOpen in the integrated mode, after the executor took
// the rectangle, counted the editor and set the editor-open byte: creates the
// window (the plug-in's editor opens in it), publishes its handle, sets 16108.
void open(LinkContext& link);
// [main-thread] effEditClose in the integrated mode, before the executor
// clears the editor-open byte.
void close(LinkContext& link);
// [main-thread] effEditOpen / effEditClose in the separated mode: the
// top-level window of the plug-in's editor.
void openSeparated(LinkContext& link);
void closeSeparated(LinkContext& link);
// [main-thread] The plug-in is about to be closed, or its link ends: any
// editor window of the link is closed first (with the plug-in's editor).
void closeAll(LinkContext& link);
// [any-thread] audioMasterSizeWindow: keeps the size and has the main thread
// size the editor window.
void sizeRequested(LinkContext& link, std::int32_t width, std::int32_t height);
// [main-thread] The main-thread codes of the editor layer (TarrowCodes.h), for
// a live link.
void serveCode(int code, LinkContext& link);
// [main-thread] The count of open editors of the tarrow: the first one
// initialises OLE for the main thread, the last one uninitialises it. An
// editor that the user closed is counted out by its window.
void countOpened();
void countClosed();

}  // namespace editor_window
