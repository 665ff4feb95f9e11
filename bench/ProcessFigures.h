// What a process holds right now, for the soak benchmark: open files or
// handles, threads, resident memory. One implementation file per OS.
#pragma once

#include <cstddef>

namespace kxbench {

struct ProcessFigures {
    int openFiles = -1;      // POSIX: descriptors; Windows: handles
    int threads = -1;
    std::size_t residentKiB = 0;
};

ProcessFigures currentProcessFigures();

}  // namespace kxbench
