// Runs a function on a thread of its own that nobody joins. The engine
// library stays loaded until the function has returned, even when the host
// unloads the plug-in meanwhile (Windows: the thread holds a reference to the
// library; POSIX: the engine is never unloaded). False when no thread could
// be started (the function has not run).
#pragma once

// [any-thread]
bool runDetached(void (*function)(void* argument), void* argument);
