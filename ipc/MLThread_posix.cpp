// POSIX part of MLThread: pthread_create, pthread_timedjoin_np, pthread_cancel,
// pthread_setschedparam.
#include "MLThread.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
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

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
namespace {
// A cancelled thread's frames are unwound without AddressSanitizer clearing
// their stack poisoning; its own thread-exit code would then trip on it.
void unpoisonThreadStack(void*) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) ASAN_UNPOISON_MEMORY_REGION(addr, size);
    pthread_attr_destroy(&attr);
    stack_t alt;  // the cancellation signal may run on the alternate stack
    if (sigaltstack(nullptr, &alt) == 0 && alt.ss_sp) ASAN_UNPOISON_MEMORY_REGION(alt.ss_sp, alt.ss_size);
}
}  // namespace
#endif

struct MLThreadAccess {
    static void* entry(void* p) {
#if defined(__SANITIZE_ADDRESS__)
        pthread_cleanup_push(unpoisonThreadStack, nullptr);
#endif
        // Like TerminateThread, terminate() must end the thread wherever it
        // is (a cancel that came before this point takes effect here).
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
        MLThread::entry(static_cast<MLThread*>(p));
#if defined(__SANITIZE_ADDRESS__)
        pthread_cleanup_pop(0);
#endif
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

bool MLThread::osRaiseCurrentPriority() {
    // Real-time scheduling needs a privilege most users lack; then the thread
    // keeps its normal priority.
    struct sched_param param = {};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return param.sched_priority >= 0 && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}
