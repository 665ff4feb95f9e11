// POSIX (Linux) kernel-object primitives: objects are files in /dev/shm;
// semaphores are a 32-bit futex word in the object's header page, which works
// between a 64-bit and a 32-bit process (glibc's sem_t does not). The naming
// and lifetime rule is documented in MLObjectNames.h.
#include "MLObjectNames.h"
#include "MLOsPrimitives.h"
#include "MLProcess.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

const char kDir[] = "/dev/shm/";
const uint32_t kMagic = 0x424F584Bu;  // "KXOB"
const uint32_t kVersion = 1;
const size_t kHeaderSize = 4096;
const size_t kSemOffset = 512;

struct Header {
    uint32_t magic;
    uint32_t version;
    uint32_t kind;
    uint32_t creatorPid;
    uint64_t dataSize;
    char name[264];
};
static_assert(sizeof(Header) == 288 && offsetof(Header, dataSize) == 16, "fixed layout, same for 32- and 64-bit code");

struct SemWords {
    uint32_t count;    // the futex word: 0 or 1
    uint32_t waiters;  // threads inside FUTEX_WAIT (any process)
};

struct Object {
    int fd = -1;
    char kind = 0;
    std::string path;
    ino_t ino = 0;
    SemWords* sem = nullptr;  // semaphores: the mapped header page
    void* header = nullptr;
};

// Serialises this copy's own create/open/close/sweep.
std::mutex& processLock() {
    static std::mutex m;
    return m;
}

std::string userPrefix() {
    return "kx-" + std::to_string(static_cast<unsigned long>(geteuid())) + "-";
}

std::string escapeName(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '.' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.size() > 200) {  // NAME_MAX is 255: keep a prefix and a hash
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
        char tail[24];
        snprintf(tail, sizeof tail, "#%016llx", static_cast<unsigned long long>(h));
        out = out.substr(0, 180) + tail;
    }
    return out;
}

std::string objectFileName(char kind, const std::string& name) {
    return userPrefix() + kind + "-" + escapeName(name);
}

// The meta lock is an open-file-description lock: it excludes every other
// open of the file, also one made by another copy of this library in the same
// process (two bundles' engines in one host), where a classic record lock,
// owned by the process, would exclude nothing.
bool lockMeta(int fd) {
    struct flock64 fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    while (fcntl64(fd, F_OFD_SETLKW, &fl) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void unlockMeta(int fd) {
    struct flock64 fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fcntl64(fd, F_OFD_SETLK, &fl);
}

// With the meta lock held: removes path if it still names the file of fd.
void unlinkIfSame(const std::string& path, int fd) {
    struct stat a, b;
    if (fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev)
        unlink(path.c_str());
}

int sweepLocked() {
    const std::string prefix = userPrefix();
    const std::string tmpPrefix = prefix + "t-";
    DIR* dir = opendir(kDir);
    if (!dir) return 0;
    int removed = 0;
    while (struct dirent* e = readdir(dir)) {
        const std::string file = e->d_name;
        if (file.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string path = kDir + file;
        if (file.compare(0, tmpPrefix.size(), tmpPrefix) == 0) {
            unsigned long pid = strtoul(file.c_str() + tmpPrefix.size(), nullptr, 10);
            if (pid != mlCurrentProcessId() && !mlProcessAlive(static_cast<MLProcessId>(pid)) &&
                unlink(path.c_str()) == 0)
                ++removed;
            continue;
        }
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && S_ISREG(st.st_mode) && lockMeta(fd)) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                unlinkIfSame(path, fd);
                ++removed;
            }
        }
        close(fd);  // drops the meta lock and the flock
    }
    closedir(dir);
    return removed;
}

void sweepOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> g(processLock());
        sweepLocked();
    });
}

// Opens the existing object; with the process lock held. A name that no
// handle holds is stale: it is removed and reported as missing (ENOENT).
Object* openLocked(char kind, const std::string& name, int* error) {
    const std::string path = kDir + objectFileName(kind, name);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !lockMeta(fd)) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    if (fstat(fd, &st) != 0 || st.st_nlink == 0) {  // removed by a closer meanwhile
        close(fd);
        *error = ENOENT;
        return nullptr;
    }
    if (st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = EACCES;
        return nullptr;
    }
    Header h;
    if (pread(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || h.magic != kMagic ||
        h.version != kVersion || h.kind != static_cast<uint32_t>(kind)) {
        close(fd);
        *error = EINVAL;
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // nobody holds it: stale
        unlinkIfSame(path, fd);
        close(fd);
        *error = ENOENT;
        return nullptr;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    unlockMeta(fd);
    Object* o = new Object;
    o->fd = fd;
    o->kind = kind;
    o->path = path;
    o->ino = st.st_ino;
    return o;
}

Object* openObject(char kind, const std::string& name, int* error) {
    sweepOnce();
    std::lock_guard<std::mutex> g(processLock());
    return openLocked(kind, name, error);
}

// Creates the object, or opens the existing one (*existed = true).
Object* createObject(char kind, const std::string& name, size_t dataSize, int initialCount, bool* existed,
                     int* error) {
    sweepOnce();
    *existed = false;
    // Temporary names carry this copy's own address besides the process id:
    // several copies of this library in one process each count from 0.
    static std::atomic<unsigned> counter{0};
    char copyTag[24];
    snprintf(copyTag, sizeof copyTag, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&counter)));
    const std::string path = kDir + objectFileName(kind, name);
    std::lock_guard<std::mutex> g(processLock());
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string tmp = kDir + userPrefix() + "t-" + std::to_string(mlCurrentProcessId()) + "-" + copyTag +
                                "-" + std::to_string(counter++);
        const int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            *error = errno;
            return nullptr;
        }
        fchmod(fd, 0600);
        Header h;
        memset(&h, 0, sizeof h);
        h.magic = kMagic;
        h.version = kVersion;
        h.kind = static_cast<uint32_t>(kind);
        h.creatorPid = mlCurrentProcessId();
        h.dataSize = dataSize;
        strncpy(h.name, name.c_str(), sizeof h.name - 1);
        SemWords w = {static_cast<uint32_t>(initialCount > 0 ? 1 : 0), 0};
        if (ftruncate(fd, static_cast<off_t>(kHeaderSize + dataSize)) != 0 ||
            pwrite(fd, &w, sizeof w, kSemOffset) != static_cast<ssize_t>(sizeof w) ||
            pwrite(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || flock(fd, LOCK_SH) != 0) {
            *error = errno;
            close(fd);
            unlink(tmp.c_str());
            return nullptr;
        }
        const int linked = link(tmp.c_str(), path.c_str());
        const int linkErr = errno;
        unlink(tmp.c_str());
        if (linked == 0) {
            struct stat st;
            fstat(fd, &st);
            Object* o = new Object;
            o->fd = fd;
            o->kind = kind;
            o->path = path;
            o->ino = st.st_ino;
            return o;
        }
        close(fd);
        if (linkErr != EEXIST) {
            *error = linkErr;
            return nullptr;
        }
        Object* o = openLocked(kind, name, error);
        if (o) {
            *existed = true;
            return o;
        }
        if (*error != ENOENT) return nullptr;
        // It was stale (removed now) or vanished meanwhile: create again.
    }
    *error = EAGAIN;
    return nullptr;
}

void closeObject(Object* o) {
    if (!o) return;
    if (o->header) munmap(o->header, kHeaderSize);
    {
        std::lock_guard<std::mutex> g(processLock());
        if (lockMeta(o->fd)) {
            flock(o->fd, LOCK_UN);
            if (flock(o->fd, LOCK_EX | LOCK_NB) == 0) unlinkIfSame(o->path, o->fd);
        }
        close(o->fd);
    }
    delete o;
}

long futex(uint32_t* word, int op, uint32_t value, const struct timespec* timeout) {
    // Not FUTEX_PRIVATE_FLAG: the word is shared between processes.
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

int mlSweepStaleObjects() {
    std::lock_guard<std::mutex> g(processLock());
    return sweepLocked();
}

std::string mlObjectFile(char kind, const std::string& name) { return kDir + objectFileName(kind, name); }

namespace mlos {

void* createMapping(const char* name, int size, bool* existed, int* error) {
    *existed = false;
    if (size <= 0) {
        *error = EINVAL;
        return nullptr;
    }
    return createObject('m', name, static_cast<size_t>(size), 0, existed, error);
}

void* openMapping(const char* name, int* error) { return openObject('m', name, error); }

void* mapView(void* mapping, int size, int* error) {
    Object* o = static_cast<Object*>(mapping);
    struct stat st;
    if (fstat(o->fd, &st) != 0) {
        *error = errno;
        return nullptr;
    }
    if (size <= 0 || static_cast<uint64_t>(size) + kHeaderSize > static_cast<uint64_t>(st.st_size)) {
        *error = EINVAL;
        return nullptr;
    }
    void* base = mmap(nullptr, kHeaderSize + static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                      o->fd, 0);
    if (base == MAP_FAILED) {
        *error = errno;
        return nullptr;
    }
    return static_cast<char*>(base) + kHeaderSize;
}

bool unmapView(void*, void* view, int size, int* error) {
    if (munmap(static_cast<char*>(view) - kHeaderSize, kHeaderSize + static_cast<size_t>(size)) == 0) return true;
    *error = errno;
    return false;
}

bool closeMapping(void* mapping, int*) {
    closeObject(static_cast<Object*>(mapping));
    return true;
}

namespace {
bool mapSemaphore(Object* o, int* error) {
    void* p = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, o->fd, 0);
    if (p == MAP_FAILED) {
        *error = errno;
        return false;
    }
    o->header = p;
    o->sem = reinterpret_cast<SemWords*>(static_cast<char*>(p) + kSemOffset);
    return true;
}
}  // namespace

void* createSemaphore(const char* name, int initialCount, bool* existed, int* error) {
    Object* o = createObject('s', name, 0, initialCount, existed, error);
    if (o && !mapSemaphore(o, error)) {
        closeObject(o);
        return nullptr;
    }
    return o;
}

void* openSemaphore(const char* name, int* error) {
    Object* o = openObject('s', name, error);
    if (o && !mapSemaphore(o, error)) {
        closeObject(o);
        return nullptr;
    }
    return o;
}

int waitSemaphore(void* semaphore, int ms) {
    Object* o = static_cast<Object*>(semaphore);
    if (!o || !o->sem) return -1;
    uint32_t* count = &o->sem->count;
    uint32_t* waiters = &o->sem->waiters;
    // An uncontended wait takes the count without reading the clock.
    uint32_t v0 = __atomic_load_n(count, __ATOMIC_SEQ_CST);
    while (v0 > 0) {
        if (__atomic_compare_exchange_n(count, &v0, v0 - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return 45;
    }
    if (ms == 0) return 258;
    struct timespec deadline = {0, 0};
    if (ms > 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        uint32_t v = __atomic_load_n(count, __ATOMIC_SEQ_CST);
        while (v > 0) {
            if (__atomic_compare_exchange_n(count, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
                return 45;
        }
        if (ms == 0) return 258;
        struct timespec rel;
        struct timespec* timeout = nullptr;
        if (ms > 0) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            rel.tv_sec = deadline.tv_sec - now.tv_sec;
            rel.tv_nsec = deadline.tv_nsec - now.tv_nsec;
            if (rel.tv_nsec < 0) {
                rel.tv_sec -= 1;
                rel.tv_nsec += 1000000000L;
            }
            if (rel.tv_sec < 0) return 258;
            timeout = &rel;
        }
        __atomic_add_fetch(waiters, 1, __ATOMIC_SEQ_CST);
        const long r = futex(count, FUTEX_WAIT, 0, timeout);
        const int err = errno;
        __atomic_sub_fetch(waiters, 1, __ATOMIC_SEQ_CST);
        if (r != 0 && err != EAGAIN && err != EINTR && err != ETIMEDOUT) return -1;
        // Woken, interrupted, the word changed or the time is up: look again.
    }
}

bool releaseSemaphore(void* semaphore, int* error) {
    Object* o = static_cast<Object*>(semaphore);
    if (!o || !o->sem) {
        *error = EBADF;
        return false;
    }
    uint32_t* count = &o->sem->count;
    uint32_t v = __atomic_load_n(count, __ATOMIC_SEQ_CST);
    do {
        if (v >= 1) {
            *error = EOVERFLOW;  // the maximum count (1) is reached
            return false;
        }
    } while (!__atomic_compare_exchange_n(count, &v, v + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    if (__atomic_load_n(&o->sem->waiters, __ATOMIC_SEQ_CST) != 0) futex(count, FUTEX_WAKE, 1, nullptr);
    return true;
}

void closeSemaphore(void* semaphore) { closeObject(static_cast<Object*>(semaphore)); }

int alreadyExistsError() { return EEXIST; }

}  // namespace mlos
