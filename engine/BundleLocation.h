// Which bundle a new effect belongs to.
//
// A bundle's engine may be a symbolic link to an installed engine that other
// bundles link to as well. The system loads one file once per process (it
// knows a file by its identity, not by the path it was asked for), so every
// such bundle of a host shares one loaded engine, and the engine's own path
// names only the bundle loaded first. The bundle of an effect is therefore
// the folder of the proxy that called the entry `beer2`, when that folder's
// "Z4_controller.bin" is this engine's file; else the engine's own folder.
#pragma once

#include <string>

namespace kx {

// [any-thread] Records, for the calling thread, the address `beer2` returns
// to (inside the proxy that called it); null when the call is done.
void noteEntryCaller(const void* returnAddress);

// [any-thread] The bundle folder of an effect made on this thread ("/" or "\"
// kept at the end): see above. engineAddress lies inside the engine.
std::string bundleFolderOfNewEffect(const void* engineAddress, const char* engineFileName);

}  // namespace kx
