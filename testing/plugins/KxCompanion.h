// kx_companion: a plug-in that keeps part of itself in a library beside it
// and finds that library from its own code, as many plug-ins do (a stub whose
// core library lies in its folder):
//   POSIX    the folder of its own file (dladdr of its own code), then
//            dlopen("FOLDER/libkx_companion_core.so");
//   Windows  its own module's path (GetModuleHandleEx of its own code,
//            GetModuleFileName), then LoadLibrary("kx_companion_core.dll") by
//            the bare name, which the system finds only where it searches the
//            plug-in's folder.
// Its entry point records the path of its own module ("kx_companion module
// PATH"); without the core it records why ("kx_companion core missing: TEXT")
// and returns no effect. With the core it is a stereo effect that scales its
// input by the core's gain (kx_companion_core: 0.25).
// KxCompanion.cpp is the plug-in; KxCompanion_posix.cpp and
// KxCompanion_win32.cpp find the module and the core.
#pragma once

#include <string>

namespace kxtest {

// The gain function the core exports as "kxCompanionGain".
using CompanionGain = float (*)();

// The path of the module that holds this code, as the system names it; empty
// when the system does not tell.
std::string companionModulePath();

// The core's gain function, loaded as described above for the module at
// modulePath; null, with the system's reason in why, when it cannot be.
CompanionGain loadCompanionCore(const std::string& modulePath, std::string* why);

}  // namespace kxtest
