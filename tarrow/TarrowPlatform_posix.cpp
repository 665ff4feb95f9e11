// POSIX implementation of the tarrow's OS calls.
#include "TarrowPlatform.h"

#include <dirent.h>
#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace tarrow {

bool setCurrentDirectory(const std::string& folder) { return chdir(folder.c_str()) == 0; }

bool setLibrarySearchDirectory(const std::string& /*folder*/) { return true; }

bool initialiseOle() { return false; }
void uninitialiseOle() {}

void allocateConsole() {}
void freeConsole() {}

namespace {

// The nice value for priority; false when there is none to set (the default
// while the host is not known, or when its value cannot be read).
bool niceValueFor(PriorityClass priority, std::int32_t hostProcessId, int* nice) {
    switch (priority) {
        case PriorityClass::Idle: *nice = 19; return true;
        case PriorityClass::BelowNormal: *nice = 10; return true;
        case PriorityClass::Normal: *nice = 0; return true;
        case PriorityClass::AboveNormal: *nice = -5; return true;
        case PriorityClass::High: *nice = -10; return true;
        case PriorityClass::Realtime: *nice = -20; return true;
        case PriorityClass::Default: break;
    }
    if (hostProcessId <= 0) return false;
    // The host's main thread (its id is the process id) carries the process's value.
    errno = 0;  // -1 is a nice value as well as the error result
    const int host = getpriority(PRIO_PROCESS, static_cast<id_t>(hostProcessId));
    if (host == -1 && errno != 0) return false;
    *nice = host;
    return true;
}

// Listings of the threads before the rest is left to chance: only a process
// that starts threads without pause needs more than two.
const int kMaxThreadListings = 16;

// setpriority(PRIO_PROCESS, 0, ...) sets the calling thread only: each thread
// of the process is set by its id. A thread that one not yet set starts
// meanwhile takes the old value; it shows in the next listing.
void setEveryThread(int nice) {
    std::set<long> done;
    for (int listing = 0; listing < kMaxThreadListings; ++listing) {
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks) {
            // No /proc: the calling thread and the threads it starts.
            setpriority(PRIO_PROCESS, 0, nice);
            return;
        }
        bool foundNew = false;
        while (const dirent* entry = readdir(tasks)) {
            char* end = nullptr;
            const long tid = std::strtol(entry->d_name, &end, 10);
            if (tid <= 0 || *end != 0 || !done.insert(tid).second) continue;
            foundNew = true;
            // A thread that ended meanwhile fails (ESRCH); so does a raise without the privilege.
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
        }
        closedir(tasks);
        if (!foundNew) return;
    }
}

}  // namespace

void setProcessPriority(PriorityClass priority, std::int32_t hostProcessId) {
    int nice = 0;
    if (niceValueFor(priority, hostProcessId, &nice)) setEveryThread(nice);
}

void endOnUnhandledFault() {}

void runEndingOnFault(void (*fn)(void*), void* context) { fn(context); }

}  // namespace tarrow
