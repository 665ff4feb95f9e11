// MLThread: the start and join algorithm; the OS calls are
// in MLThread_win32.cpp and MLThread_posix.cpp.
#include "MLThread.h"

#include "MLLog.h"

#include <cstdio>

MLThread::~MLThread() {
    if (!handle_) return;
    osAbandon(handle_);
    handle_ = nullptr;
}

bool MLThread::start() {
    // Only a recorded handle blocks this, so an object whose thread was joined can be started
    // again.
    if (handle_) return false;
    handle_ = osStart(this);
    return handle_ != nullptr;
}

// A null handle counts as ended. A second join after a time-out therefore returns true, while
// abandoned() keeps reporting the give-up.
bool MLThread::join(int ms) {
    if (!handle_) return true;
    if (!osWait(handle_, ms)) {
        mlDiagnostic("\nJoin failed");
        std::fflush(stdout);
        osAbandon(handle_);
        handle_ = nullptr;
        abandoned_ = true;
        return false;
    }
    osClose(handle_);
    handle_ = nullptr;
    return true;
}

bool MLThread::raiseCurrentThreadPriority() { return osRaiseCurrentPriority(); }
