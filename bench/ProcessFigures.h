// What a process holds right now, for the soak benchmark: open files or
// handles, threads, resident memory; and the memory of another process, for
// the share benchmark. One implementation file per OS.
#pragma once

#include <cstddef>

namespace kxbench {

struct ProcessFigures {
    int openFiles = -1;      // POSIX: descriptors; Windows: handles
    int threads = -1;
    std::size_t residentKiB = 0;
};

ProcessFigures currentProcessFigures();

// The memory of a process in kB: its proportional set size on Linux
// (/proc/PID/smaps_rollup), its private bytes on Windows; 0 when unknown
// (Windows says why on standard error).
double processMemoryKb(unsigned pid);
// What processMemoryKb measures: "PSS" or "private bytes".
const char* processMemoryKind();

}  // namespace kxbench
