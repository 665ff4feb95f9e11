// POSIX: the tarrow is spawned directly (posix_spawn), so it is this
// process's child: its id cannot go to another process until it is reaped,
// and reaping it is ours. Launched tarrows that have not been reaped yet are
// kept in a list of this library; every launch and every release of a launch
// record reaps those of them that have ended, without waiting, and while the
// list holds any, a thread of the list looks for ended ones every 100 ms and
// ends itself once the list is empty (so that no ended tarrow stays a zombie
// after the host's last bridged plug-in is gone). No SIGCHLD
// handler is installed (that is the host's business), and nothing but our own
// launches is ever reaped: where the system has process descriptors (pidfd),
// the reaping names the process by its descriptor; a process the host reaped
// itself (or that the kernel reaped because the host ignores SIGCHLD) counts
// as ended.
#include "TarrowLauncher.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kx {
namespace {

// The descriptor of our child id's process, or -1 where the system has none.
int openProcessDescriptor(pid_t id) {
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, id, 0);
    if (fd >= 0) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);  // pidfds are close-on-exec already
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)id;
    return -1;
#endif
}

int descriptorOf(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)) - 1; }
void* handleOf(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1); }

// Reaps our child if it has ended; never waits. True when the process is gone
// (reaped now, or earlier by someone else); false while it runs. signal, when
// given, gets the signal that ended a process reaped now (else 0).
bool reapIfEnded(pid_t id, int fd, int* signal = nullptr) {
    if (fd >= 0) {
        const int kPidfdIdType = 3;  // P_PIDFD
        for (;;) {
            siginfo_t info{};
            const long r = syscall(SYS_waitid, kPidfdIdType, fd, &info, WEXITED | WNOHANG, nullptr);
            if (r == 0) {
                if (signal && info.si_pid != 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED))
                    *signal = info.si_status;
                return info.si_pid != 0;
            }
            if (errno == EINTR) continue;
            if (errno == ECHILD) return true;
            break;  // a system without waiting by descriptor: by id below
        }
    }
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(id, &status, WNOHANG);
        if (r == id) {
            if (signal && WIFSIGNALED(status)) *signal = WTERMSIG(status);
            return true;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        return true;  // ECHILD: not (or no longer) ours to wait for
    }
}

struct Unreaped {
    pid_t id;
    int fd;
};

// Serialises all reaping of this library copy, and the list of launched
// tarrows whose records were released while they still ran (a shared tarrow
// lingers after its last link; any tarrow takes a moment to end after its
// link). While the list holds any, its thread reaps them as they end. When
// the library is unloaded, the thread is stopped and the ended ones are
// reaped a last time.
class ReapList {
public:
    std::mutex lock;
    // With lock held: reaps the ended ones, keeps the others.
    void reapEndedLocked() {
        for (std::size_t i = 0; i < list_.size();) {
            if (reapIfEnded(list_[i].id, list_[i].fd)) {
                if (list_[i].fd >= 0) close(list_[i].fd);
                list_[i] = list_.back();
                list_.pop_back();
            } else {
                ++i;
            }
        }
    }
    // With lock held: the list owns fd from now on.
    void addLocked(pid_t id, int fd) {
        list_.push_back(Unreaped{id, fd});
        startReaperLocked();
    }
    ~ReapList() {
        std::thread reaper;
        {
            std::lock_guard<std::mutex> g(lock);
            stopping_ = true;
            reaper = std::move(reaper_);
        }
        wake_.notify_all();
        if (reaper.joinable()) reaper.join();
        std::lock_guard<std::mutex> g(lock);
        reapEndedLocked();
        for (const Unreaped& u : list_)
            if (u.fd >= 0) close(u.fd);
    }

private:
    static constexpr int kLookEveryMs = 100;

    void startReaperLocked() {
        if (reaperRunning_ || stopping_) return;
        if (reaper_.joinable()) reaper_.join();  // one that has ended: it no longer needs the lock
        try {
            reaper_ = std::thread([this] { reapUntilEmpty(); });
            reaperRunning_ = true;
        } catch (...) {
            // No thread: the next launch or release reaps them, as before.
        }
    }
    // [reaper-thread] The thread that reaps the ended tarrows.
    void reapUntilEmpty() {
        std::unique_lock<std::mutex> g(lock);
        while (!stopping_) {
            reapEndedLocked();
            if (list_.empty()) break;
            wake_.wait_for(g, std::chrono::milliseconds(kLookEveryMs));
        }
        reaperRunning_ = false;
    }

    std::vector<Unreaped> list_;
    std::condition_variable wake_;
    std::thread reaper_;
    bool reaperRunning_ = false;
    bool stopping_ = false;
};

ReapList& reapList() {
    static ReapList list;
    return list;
}

// The name the system gives a process started from program (its file name,
// cut to 15 bytes), as /proc shows it.
std::string processNameOf(const std::string& program) {
    const std::size_t slash = program.rfind('/');
    return program.substr(slash == std::string::npos ? 0 : slash + 1, 15);
}

// The tarrow's process name, once this copy launched one.
std::string& tarrowProcessName() {
    static std::string name;
    return name;
}

// Each bundle's engine is a copy of this library with a list of its own, and
// a copy may be unloaded while its last tarrow lingers. So the ended tarrows
// that other copies launched are reaped here too: a child of the calling
// thread (hosts create their plug-ins on one thread) that has ended and bears
// the tarrow's name. Nobody else starts a process of that name; the ended
// process keeps its id until it is reaped. With the list's lock held.
void reapEndedTarrowsOfOtherCopiesLocked() {
    const std::string& name = tarrowProcessName();
    if (name.empty()) return;
    const int fd = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[4096];
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) return;
    text[n] = 0;
    const std::string match = "(" + name + ") Z ";
    for (char* p = text; *p;) {
        char* end = nullptr;
        const long id = std::strtol(p, &end, 10);
        if (end == p) break;
        p = end;
        while (*p == ' ') ++p;
        if (id <= 1) continue;
        char path[48];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", id);
        const int statFd = open(path, O_RDONLY | O_CLOEXEC);
        if (statFd < 0) continue;
        char stat[256];
        const ssize_t got = read(statFd, stat, sizeof(stat) - 1);
        close(statFd);
        if (got <= 0) continue;
        stat[got] = 0;
        const char* rest = std::strchr(stat, ' ');
        if (!rest || std::strncmp(rest + 1, match.c_str(), match.size()) != 0) continue;
        const int pidfd = openProcessDescriptor(static_cast<pid_t>(id));
        reapIfEnded(static_cast<pid_t>(id), pidfd);
        if (pidfd >= 0) close(pidfd);
    }
}

}  // namespace

LaunchedTarrow::~LaunchedTarrow() { adopt(0, nullptr); }

void LaunchedTarrow::adopt(std::uint32_t id, void* handle) {
    ReapList& list = reapList();
    {
        std::lock_guard<std::mutex> g(list.lock);
        const int fd = handle_ ? descriptorOf(handle_) : -1;
        if (id_ > 1 && !ended_ && !reapIfEnded(static_cast<pid_t>(id_), fd)) {
            list.addLocked(static_cast<pid_t>(id_), fd);  // the list owns the descriptor now
        } else if (fd >= 0) {
            close(fd);
        }
        list.reapEndedLocked();
        reapEndedTarrowsOfOtherCopiesLocked();
        id_ = id;
        handle_ = handle;
        ended_ = false;
        endCode_ = 0;
    }
}

bool LaunchedTarrow::alive() const {
    if (id_ <= 1) return false;
    std::lock_guard<std::mutex> g(reapList().lock);
    if (!ended_ && reapIfEnded(static_cast<pid_t>(id_), handle_ ? descriptorOf(handle_) : -1, &endCode_))
        ended_ = true;
    return !ended_;
}

std::uint32_t LaunchedTarrow::endCode() const {
    std::lock_guard<std::mutex> g(reapList().lock);
    return ended_ ? static_cast<std::uint32_t>(endCode_) : 0;
}

bool launchTarrow(const std::string& program, const std::string& linkName, LaunchedTarrow* launched) {
    {
        std::lock_guard<std::mutex> g(reapList().lock);
        reapList().reapEndedLocked();
        tarrowProcessName() = processNameOf(program);
        reapEndedTarrowsOfOtherCopiesLocked();
    }
    struct stat st;
    if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(program.c_str(), X_OK) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // Standard input from /dev/null, output and error shared with the host,
    // no other descriptor of the host.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The signals the calling thread blocks are not the tarrow's business.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const char* argv[] = {program.c_str(), linkName.c_str(), nullptr};
    pid_t id = 0;
    const int rc = posix_spawn(&id, program.c_str(), &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0 || id <= 1) return false;
    const int fd = openProcessDescriptor(id);
    if (launched) {
        launched->adopt(static_cast<std::uint32_t>(id), fd < 0 ? nullptr : handleOf(fd));
    } else {
        // Nobody keeps the record: the list reaps the process once it ended.
        std::lock_guard<std::mutex> g(reapList().lock);
        reapList().addLocked(id, fd);
    }
    return true;
}

}  // namespace kx
