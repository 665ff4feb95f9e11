/*
 * Provides the Linux side of the benchmark platform: SCHED_FIFO priority 80 for the audio thread,
 * MLThread for placement and the affinity mask for the CPU count. RawPair shares one 4096-byte
 * page in /dev/shm whose 32-bit words 0 and 16, 64 bytes apart, are the request and reply flags;
 * post sets a flag, and take waits on it and clears it.
 */
#include "BenchPlatform.h"

#include "MLThread.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kxbench {

namespace {
const int kCallTimeoutMs = 10000;
long futex(uint32_t* w, int op, uint32_t v, const struct timespec* t = nullptr) {
    return syscall(SYS_futex, w, op, v, t, nullptr, 0);
}
void post(uint32_t* w) {
    __atomic_store_n(w, 1, __ATOMIC_SEQ_CST);
    futex(w, FUTEX_WAKE, 1);
}
// FUTEX_WAIT returns at once if the word is no longer 0, so a post that lands between the load and
// the wait is not lost; clearing the word afterwards consumes that post.
void take(uint32_t* w, const struct timespec* t = nullptr) {
    while (__atomic_load_n(w, __ATOMIC_SEQ_CST) == 0) futex(w, FUTEX_WAIT, 0, t);
    __atomic_store_n(w, 0, __ATOMIC_SEQ_CST);
}
uint32_t* words(void* p) { return static_cast<uint32_t*>(p); }
}  // namespace

bool raiseToRealTime(std::string* why) {
    sched_param p;
    std::memset(&p, 0, sizeof p);
    p.sched_priority = 80;
    const int r = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
    if (r != 0 && why) *why = std::string("SCHED_FIFO refused: ") + std::strerror(r);
    return r == 0;
}

bool pinToCpu(int cpu) { return MLThread::keepCurrentThreadOn(cpu); }

int currentCpu() { return sched_getcpu(); }

int cpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Gives 1 when the mask cannot be read.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

// The layout kx_ipc_bench serve-raw opens: word 0 request, word 16 reply
// (separate cache lines) in "/dev/shm/kx-bench-" + name.
RawPair::~RawPair() { close(); }

bool RawPair::create(const std::string& name) {
    path_ = "/dev/shm/kx-bench-" + name;
    // O_EXCL fails on a leftover file of that name; ftruncate then zero-fills the page, so both
    // flags start at 0.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (ftruncate(fd, 4096) != 0) {
        ::close(fd);
        return false;
    }
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    a_ = p;
    return true;
}

bool RawPair::open(const std::string& name) {
    const int fd = ::open(("/dev/shm/kx-bench-" + name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    a_ = p;
    return true;
}

void RawPair::call() {
    static const struct timespec t = {kCallTimeoutMs / 1000, 0};
    post(&words(a_)[0]);
    take(&words(a_)[16], &t);
}

void RawPair::serve() {
    take(&words(a_)[0]);
    post(&words(a_)[16]);
}

void RawPair::close() {
    if (a_) munmap(a_, 4096);
    a_ = nullptr;
    // Only create sets path_, so only the creating side unlinks the file.
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
}

const char* RawPair::label() { return "bare futex pair"; }

}  // namespace kxbench
