// The parts of a probe's refusal that depend on the system the command runs on.
#pragma once

#include <cstdint>
#include <string>

namespace kx {
namespace cli {

// What follows "it needs LIBRARY, which is not found" for a library the
// plug-in needs that the 32-bit loader does not find.
//   POSIX: " (install the 32-bit package that provides it)"; where
//   /etc/debian_version exists, with the package to install: the one that
//   provides a library of that name for another architecture, as "NAME:i386",
//   else "that package's name with :i386".
//   Windows: " beside it or in the system".
std::string missingLibraryAdvice(const std::string& library);

// How a probe's tarrow ended before it answered, from LaunchedTarrow::endCode:
//   POSIX: "signal SIGSEGV" for the signal that ended it; empty for an exit.
//   Windows: "exception 0xC0000005" for an exit code of an exception, else
//   "exit code N"; empty for an exit with code 0.
std::string endText(std::uint32_t endCode);

// Whether endText describes a crash (a signal, an exception).
bool endIsCrash(std::uint32_t endCode);

}  // namespace cli
}  // namespace kx
