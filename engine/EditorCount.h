// The process-wide count of open editors of all bridged effects in the host
// process. The first editor opened initialises OLE for the calling thread
// (Windows; nothing elsewhere), the last one closed uninitialises it again.
//
// Hosts open and close editors on whatever thread they like, and several
// bridged effects share the count: every entry takes one process-wide lock.
// OLE is per thread, so it is uninitialised only on the thread that
// initialised it; a last close on another thread leaves it to that thread's end.
#pragma once

namespace editor_count {

// [any-thread]
void opened();
// [any-thread] A close without an open editor is ignored.
void closed();

// --- OS layer (EditorCount_posix.cpp / EditorCount_win32.cpp) ---------------
// Initialises OLE for the calling thread; true when it must be uninitialised.
bool initialiseOle();
void uninitialiseOle();

}  // namespace editor_count
