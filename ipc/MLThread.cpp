// MLThread: the start/join/terminate algorithm; the OS calls are
// in MLThread_win32.cpp and MLThread_posix.cpp.
#include "MLThread.h"

#include <cstdio>

MLThread::~MLThread() { terminate(); }

bool MLThread::start() {
    if (handle_) return false;
    handle_ = osStart(this);
    return handle_ != nullptr;
}

void MLThread::join(int ms) {
    if (!handle_) return;
    if (!osWait(handle_, ms)) {
        std::printf("\nJoin failed");
        std::fflush(stdout);
        terminate();
        return;
    }
    osClose(handle_);
    handle_ = nullptr;
}

void MLThread::terminate() {
    if (!handle_) return;
    osTerminate(handle_);
    handle_ = nullptr;
}

bool MLThread::raiseCurrentThreadPriority() { return osRaiseCurrentPriority(); }
