// POSIX part of MLThread: pthread_create, pthread_timedjoin_np, pthread_detach,
// pthread_setschedparam.
#include "MLThread.h"

#include <errno.h>
#include <pthread.h>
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

struct MLThreadAccess {
    static void* entry(void* p) {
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

// The thread runs on, detached: its resources go when it returns.
void MLThread::osAbandon(void* handle) {
    PosixThread* t = static_cast<PosixThread*>(handle);
    pthread_detach(t->id);
    delete t;
}

bool MLThread::osRaiseCurrentPriority() {
    // Real-time scheduling needs a privilege most users lack; then the thread
    // keeps its normal priority.
    struct sched_param param = {};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return param.sched_priority >= 0 && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

int MLThread::currentCpu() { return sched_getcpu(); }

bool MLThread::keepCurrentThreadOn(int cpu) {
    if (cpu >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0) {
        CPU_SET(cpu, &set);
    } else {
        // Every CPU; the kernel keeps only those the process may use.
        for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
    }
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

bool MLThread::currentThreadIsRealTime() {
    // The thread library keeps the policy once it has read or set it.
    int policy = SCHED_OTHER;
    struct sched_param param = {};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return false;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

int MLThread::allowedCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return -1;
    return CPU_COUNT(&set);
}
