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
#include <set>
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

// A machine lock's words, at the same place as a semaphore's.
struct LockWords {
    uint32_t holder;   // the futex word: the holding process's id, 0 when free
    uint32_t waiters;  // threads inside FUTEX_WAIT (any process)
};
static_assert(sizeof(LockWords) == sizeof(SemWords), "both live at kSemOffset");

struct Object {
    int fd = -1;
    char kind = 0;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    SemWords* sem = nullptr;  // semaphores: the words in the mapped header page
    LockWords* lock = nullptr;  // machine locks: the words in the mapped header page
    char* base = nullptr;     // the mapped file: header page, and a segment's data
    size_t mapped = 0;
    bool viewGiven = false;   // a segment's data was handed out by mapView
};

// The objects this copy holds open (with the process lock held).
std::set<Object*>& openObjects() {
    static std::set<Object*>* objects = new std::set<Object*>;  // never freed: used up to the process's end
    return *objects;
}

// Serialises this copy's own create/open/close/sweep.
std::mutex& processLock() {
    static std::mutex m;
    return m;
}

// The effective user, read once: every object file is checked against it.
uid_t effectiveUser() {
    static const uid_t uid = geteuid();
    return uid;
}

std::string userPrefix() {
    return "kx-" + std::to_string(static_cast<unsigned long>(effectiveUser())) + "-";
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

// With an exclusive flock on the file of st held (so no other handle holds
// the object and nobody else can remove it meanwhile): removes path if it
// still names that file.
void unlinkIfSame(const std::string& path, const struct stat& st) {
    struct stat b;
    if (stat(path.c_str(), &b) == 0 && st.st_ino == b.st_ino && st.st_dev == b.st_dev) unlink(path.c_str());
}

bool ownedRegular(const struct stat& st) { return st.st_uid == effectiveUser() && S_ISREG(st.st_mode); }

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
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && ownedRegular(st) && st.st_nlink > 0) {
            unlinkIfSame(path, st);
            ++removed;
        }
        close(fd);  // drops the flock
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

// The bytes of the object file that a handle maps: the header page, and a
// segment's data.
size_t mappedLength(char kind, uint64_t dataSize) {
    return kind == 'm' ? kHeaderSize + static_cast<size_t>(dataSize) : kHeaderSize;
}

Object* newObject(int fd, char kind, const std::string& path, const struct stat& st, void* base, size_t mapped) {
    Object* o = new Object;
    o->fd = fd;
    o->kind = kind;
    o->path = path;
    o->dev = st.st_dev;
    o->ino = st.st_ino;
    o->base = static_cast<char*>(base);
    o->mapped = mapped;
    if (kind == 's') o->sem = reinterpret_cast<SemWords*>(o->base + kSemOffset);
    if (kind == 'l') o->lock = reinterpret_cast<LockWords*>(o->base + kSemOffset);
    openObjects().insert(o);
    return o;
}

// Opens the existing object; with the process lock held. The handle's shared
// flock is what keeps the object: an exclusive one can be had only when no
// handle holds it, which marks a stale name (removed here and reported as
// missing, ENOENT) or one that its last holder is removing (also missing).
Object* openLocked(char kind, const std::string& name, int* error) {
    const std::string path = kDir + objectFileName(kind, name);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // nobody holds it: stale
        if (fstat(fd, &st) == 0 && ownedRegular(st) && st.st_nlink > 0) unlinkIfSame(path, st);
        close(fd);
        *error = ENOENT;
        return nullptr;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {  // its last holder is removing it
        close(fd);
        *error = ENOENT;
        return nullptr;
    }
    if (fstat(fd, &st) != 0 || st.st_nlink == 0) {  // removed by a closer meanwhile
        close(fd);
        *error = ENOENT;
        return nullptr;
    }
    if (!ownedRegular(st)) {
        close(fd);
        *error = EACCES;
        return nullptr;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (fileSize < kHeaderSize) {
        close(fd);
        *error = EINVAL;
        return nullptr;
    }
    const size_t length = mappedLength(kind, fileSize - kHeaderSize);
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    const Header* h = static_cast<const Header*>(base);
    if (h->magic != kMagic || h->version != kVersion || h->kind != static_cast<uint32_t>(kind) ||
        h->dataSize != fileSize - kHeaderSize) {
        munmap(base, length);
        close(fd);
        *error = EINVAL;
        return nullptr;
    }
    return newObject(fd, kind, path, st, base, length);
}

Object* openObject(char kind, const std::string& name, int* error) {
    sweepOnce();
    std::lock_guard<std::mutex> g(processLock());
    return openLocked(kind, name, error);
}

// Makes a nameless file in /dev/shm (or, where the system cannot, one under
// a temporary name, *tmp). -1 and *error on failure.
int makeFile(std::string* tmp, int* error) {
    tmp->clear();
#ifdef O_TMPFILE
    const int fd = open(kDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    // Temporary names carry this copy's own address besides the process id:
    // several copies of this library in one process each count from 0.
    static std::atomic<unsigned> counter{0};
    char copyTag[24];
    snprintf(copyTag, sizeof copyTag, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&counter)));
    *tmp = kDir + userPrefix() + "t-" + std::to_string(mlCurrentProcessId()) + "-" + copyTag + "-" +
           std::to_string(counter++);
    const int named = open(tmp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (named < 0) *error = errno;
    return named;
}

// Gives the complete file its name in one step; EEXIST when the name exists.
int linkFile(int fd, const std::string& tmp, const std::string& path) {
    if (!tmp.empty()) {
        const int r = link(tmp.c_str(), path.c_str());
        const int err = errno;
        unlink(tmp.c_str());
        return r == 0 ? 0 : err;
    }
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Creates the object, or opens the existing one (*existed = true).
Object* createObject(char kind, const std::string& name, size_t dataSize, int initialCount, bool* existed,
                     int* error) {
    sweepOnce();
    *existed = false;
    const std::string path = kDir + objectFileName(kind, name);
    const size_t length = mappedLength(kind, dataSize);
    std::lock_guard<std::mutex> g(processLock());
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string tmp;
        const int fd = makeFile(&tmp, error);
        if (fd < 0) return nullptr;
        struct stat st;
        void* base = MAP_FAILED;
        // The mode asked for at open can only lose bits to the umask.
        const bool made = fstat(fd, &st) == 0 && ((st.st_mode & 07777) == 0600 || fchmod(fd, 0600) == 0) &&
                          ftruncate(fd, static_cast<off_t>(kHeaderSize + dataSize)) == 0 &&
                          (base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) != MAP_FAILED &&
                          flock(fd, LOCK_SH) == 0;
        if (!made) {
            *error = errno;
            if (base != MAP_FAILED) munmap(base, length);
            close(fd);
            if (!tmp.empty()) unlink(tmp.c_str());
            return nullptr;
        }
        Header* h = static_cast<Header*>(base);
        h->magic = kMagic;
        h->version = kVersion;
        h->kind = static_cast<uint32_t>(kind);
        h->creatorPid = mlCurrentProcessId();
        h->dataSize = dataSize;
        strncpy(h->name, name.c_str(), sizeof h->name - 1);
        SemWords* w = reinterpret_cast<SemWords*>(static_cast<char*>(base) + kSemOffset);
        w->count = static_cast<uint32_t>(initialCount > 0 ? 1 : 0);
        const int linkErr = linkFile(fd, tmp, path);
        if (linkErr == 0) return newObject(fd, kind, path, st, base, length);
        munmap(base, length);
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

// Closing the last handle removes the name: the shared flock turns into an
// exclusive one only when no other handle holds the object (a failed
// conversion just drops the shared lock, which the close does anyway).
void closeObject(Object* o) {
    if (!o) return;
    if (o->base) munmap(o->base, o->mapped);
    {
        std::lock_guard<std::mutex> g(processLock());
        if (flock(o->fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat st;
            st.st_dev = o->dev;
            st.st_ino = o->ino;
            unlinkIfSame(o->path, st);
        }
        close(o->fd);
        openObjects().erase(o);
    }
    delete o;
}

long futex(uint32_t* word, int op, uint32_t value, const struct timespec* timeout) {
    // Not FUTEX_PRIVATE_FLAG: the word is shared between processes.
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

void mlReleaseNamesBeforeExit() {
    // Bounded: a thread that holds the lock now (stuck beside us) is not
    // waited for long; the names then go with a later sweep.
    std::unique_lock<std::mutex> g(processLock(), std::defer_lock);
    for (int tries = 0; tries < 100 && !g.try_lock(); ++tries) usleep(10000);
    if (!g.owns_lock()) return;
    for (Object* o : openObjects()) {
        // Each object whose last holder we are: removed as its close would.
        if (flock(o->fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat st;
            st.st_dev = o->dev;
            st.st_ino = o->ino;
            unlinkIfSame(o->path, st);
        }
    }
    // The flocks are dropped by the process's end; the objects are not freed.
}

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
    // The handle maps the whole segment already.
    if (size <= 0 || o->viewGiven || static_cast<uint64_t>(size) + kHeaderSize > o->mapped) {
        *error = EINVAL;
        return nullptr;
    }
    o->viewGiven = true;
    return o->base + kHeaderSize;
}

bool unmapView(void* mapping, void* view, int, int* error) {
    Object* o = static_cast<Object*>(mapping);
    if (!o || view != o->base + kHeaderSize || !o->viewGiven) {
        *error = EINVAL;
        return false;
    }
    o->viewGiven = false;  // unmapped with the handle
    return true;
}

bool closeMapping(void* mapping, int*) {
    closeObject(static_cast<Object*>(mapping));
    return true;
}

void* createSemaphore(const char* name, int initialCount, bool* existed, int* error) {
    return createObject('s', name, 0, initialCount, existed, error);
}

void* openSemaphore(const char* name, int* error) { return openObject('s', name, error); }

namespace {
struct timespec deadlineAfter(int ms) {
    struct timespec deadline = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// The time left until deadline; false when none is left.
bool timeLeft(const struct timespec& deadline, struct timespec* left) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    left->tv_sec = deadline.tv_sec - now.tv_sec;
    left->tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left->tv_nsec < 0) {
        left->tv_sec -= 1;
        left->tv_nsec += 1000000000L;
    }
    return left->tv_sec >= 0;
}
}  // namespace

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
    const struct timespec deadline = ms > 0 ? deadlineAfter(ms) : timespec{0, 0};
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
            if (!timeLeft(deadline, &rel)) return 258;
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

void* openOrCreateLock(const char* name, int* error) {
    bool existed = false;
    return createObject('l', name, 0, 0, &existed, error);
}

// The holder word is whatever any process wrote: a value that names no
// living process (0x80000000 and up included) counts as a holder that ended.
int waitLock(void* lock, int ms) {
    Object* o = static_cast<Object*>(lock);
    if (!o || !o->lock) return -1;
    uint32_t* holder = &o->lock->holder;
    uint32_t* waiters = &o->lock->waiters;
    const uint32_t self = static_cast<uint32_t>(mlCurrentProcessId());
    // How often a waiter looks whether the holder still lives.
    const long kLookMs = 200;
    const struct timespec deadline = ms > 0 ? deadlineAfter(ms) : timespec{0, 0};
    for (;;) {
        uint32_t seen = 0;
        if (__atomic_compare_exchange_n(holder, &seen, self, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return 45;
        if (seen != self && !mlProcessAlive(static_cast<MLProcessId>(seen))) {
            // Its holder ended without giving it back: take it over, unless
            // another waiter did first.
            if (__atomic_compare_exchange_n(holder, &seen, self, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
                return 45;
            continue;
        }
        if (ms == 0) return 258;
        struct timespec slice = {0, kLookMs * 1000000L};
        if (ms > 0) {
            struct timespec left;
            if (!timeLeft(deadline, &left)) return 258;
            if (left.tv_sec == 0 && left.tv_nsec < slice.tv_nsec) slice = left;
        }
        __atomic_add_fetch(waiters, 1, __ATOMIC_SEQ_CST);
        const long r = futex(holder, FUTEX_WAIT, seen, &slice);
        const int err = errno;
        __atomic_sub_fetch(waiters, 1, __ATOMIC_SEQ_CST);
        if (r != 0 && err != EAGAIN && err != EINTR && err != ETIMEDOUT) return -1;
    }
}

bool releaseLock(void* lock, int* error) {
    Object* o = static_cast<Object*>(lock);
    if (!o || !o->lock) {
        *error = EBADF;
        return false;
    }
    uint32_t self = static_cast<uint32_t>(mlCurrentProcessId());
    if (!__atomic_compare_exchange_n(&o->lock->holder, &self, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        *error = EPERM;  // not held by this process
        return false;
    }
    if (__atomic_load_n(&o->lock->waiters, __ATOMIC_SEQ_CST) != 0) futex(&o->lock->holder, FUTEX_WAKE, 1, nullptr);
    return true;
}

void closeLock(void* lock) { closeObject(static_cast<Object*>(lock)); }

int alreadyExistsError() { return EEXIST; }

}  // namespace mlos
