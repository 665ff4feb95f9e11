// Starting the tarrow program of a link.
//
// The tarrow gets the link name as its only parameter. Windows: the shell starts
// it (ShellExecute, verb "open", normal window); a result of 32 or less is a
// failure. POSIX: the program is spawned directly, detached from the caller
// (it is not the caller's child, so no zombie is left when it ends and nothing
// needs to wait for it); the program must exist and be executable, and the
// spawn must succeed, otherwise it is a failure. The caller's other file
// descriptors are not passed on.
// [main-thread] (the thread constructing the BridgedEffect)
#pragma once

#include <string>

namespace kx {

bool launchTarrow(const std::string& program, const std::string& linkName);

}  // namespace kx
