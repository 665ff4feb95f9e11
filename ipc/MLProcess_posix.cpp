// POSIX part of MLProcess: getpid, kill(pid, 0) and /proc for zombies.
#include "MLProcess.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

MLProcessId mlCurrentProcessId() { return static_cast<MLProcessId>(getpid()); }

bool mlProcessAlive(MLProcessId pid) {
    if (pid == 0 || pid > 0x7fffffffu) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    // A zombie still answers kill(); it has ended all the same.
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return true;  // no /proc: trust kill()
    char buf[512];
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* close = strrchr(buf, ')');
    if (!close || close[1] != ' ' || (close[2] != 'Z' && close[2] != 'X')) return true;
    // The main thread of a killed process can be a zombie while its other
    // threads still end, holding the process's files (and the locks that keep
    // its named objects): it has ended once no other thread is left.
    snprintf(path, sizeof path, "/proc/%u/status", pid);
    f = fopen(path, "r");
    if (!f) return false;
    unsigned threads = 1;
    char line[256];
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "Threads: %u", &threads) == 1) break;
    fclose(f);
    return threads > 1;
}

#include <sys/syscall.h>

std::uint32_t mlCurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

int mlLastSystemError() { return errno; }

std::int64_t mlMonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
