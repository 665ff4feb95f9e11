// The proxy library's own life in the process.
#pragma once

// Frees the engine library. Called when the proxy library is unloaded from a
// running process (DllMain's process detach on Windows); see ProxyModule_posix.cpp.
void proxyDetach();
