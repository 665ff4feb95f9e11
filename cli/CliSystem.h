// What the kestrix command needs from the system beyond std::filesystem: its
// own folder (where the runtime files are installed), its arguments as UTF-8,
// and ending a probe's tarrow that hangs.
#pragma once

#include "TarrowLauncher.h"

#include <string>
#include <vector>

namespace kx {
namespace cli {

// The folder of the running program, UTF-8, without a trailing separator;
// empty when it cannot be found.
//   POSIX: /proc/self/exe.   Windows: GetModuleFileNameW.
std::string programFolder();

// Ends a process that this program launched (SIGKILL / TerminateProcess) and
// waits up to waitMs for its end. Nothing happens when nothing was launched.
void endLaunched(const LaunchedTarrow& process, int waitMs);

// The program's arguments (without the program) as UTF-8.
//   POSIX: argv as it is.   Windows: the wide command line.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Whether the standard error stream is a terminal (the progress line goes
// there only then).
bool stderrIsTerminal();

// The suffix of a plug-in library on this system (".so" / ".dll").
const char* pluginSuffix();

// Whether a bundle made from an installed Kestrix links the engine and the
// tarrow to the installed files (POSIX: symbolic links) instead of copying
// them (Windows: bundles hold copies).
bool bundlesLinkRuntime();

// The line end of the text files the command writes ("\n" / "\r\n").
const char* textLineEnd();

}  // namespace cli
}  // namespace kx
