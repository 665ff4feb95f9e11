// POSIX part of MLThread: pthread_create, pthread_timedjoin_np, pthread_cancel.
#include "MLThread.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace {
struct PosixThread {
    pthread_t id;
};

void absoluteIn(int ms, struct timespec* ts) {
    clock_gettime(CLOCK_REALTIME, ts);  // pthread_timedjoin_np measures CLOCK_REALTIME
    ts->tv_sec += ms / 1000;
    ts->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec += 1;
        ts->tv_nsec -= 1000000000L;
    }
}
}  // namespace

struct MLThreadAccess {
    static void* entry(void* p) {
        // Like TerminateThread, terminate() must end the thread wherever it is.
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
        MLThread::entry(static_cast<MLThread*>(p));
        return nullptr;
    }
};

void* MLThread::osStart(MLThread* self) {
    PosixThread* t = new PosixThread;
    if (pthread_create(&t->id, nullptr, &MLThreadAccess::entry, self) != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

bool MLThread::osWait(void* handle, int ms) {
    PosixThread* t = static_cast<PosixThread*>(handle);
    if (ms < 0) return pthread_join(t->id, nullptr) == 0;
    struct timespec ts;
    absoluteIn(ms, &ts);
    int r;
    while ((r = pthread_timedjoin_np(t->id, nullptr, &ts)) == EINTR) {
    }
    return r == 0;
}

void MLThread::osClose(void* handle) { delete static_cast<PosixThread*>(handle); }

void MLThread::osTerminate(void* handle) {
    PosixThread* t = static_cast<PosixThread*>(handle);
    pthread_cancel(t->id);
    // Give the cancelled thread a moment to end; then let it go on its own.
    struct timespec ts;
    absoluteIn(1000, &ts);
    if (pthread_timedjoin_np(t->id, nullptr, &ts) != 0) pthread_detach(t->id);
    delete t;
}
