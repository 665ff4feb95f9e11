// POSIX part of the test support: posix_spawn, waitpid, kill, setenv, /dev/shm,
// file modes, pthreads.
#include "TestSupport.h"

#include "MLObjectNames.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's current environment, handed to each spawned child so that variables changed with
// setEnv reach it.
extern char** environ;

namespace kxtest {

namespace {
// Turns a waitpid status into one number: a normal exit gives its exit status, and death by a
// signal gives 128 plus the signal number, so SIGKILL (9) gives 137. Anything else gives
// kNotStarted.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kNotStarted;
}
}  // namespace

// The argument array points into the caller's strings, which outlive the posix_spawn call. args[0]
// is used as the path with no PATH search, so the first argument must name the program file. With
// outputPath given, stdout goes to that file (created or truncated) and stderr shares it.
bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& outputPath) {
    if (running_ || argv.empty()) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputPath.empty()) {
        // Fd 1 must be opened before it is duplicated onto fd 2, so both streams write to the one
        // file.
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The actions are released whether or not the spawn succeeded.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    pid_ = static_cast<unsigned>(pid);
    running_ = true;
    exitCode_ = kNotStarted;
    return true;
}

// Polls with WNOHANG every 2 ms instead of blocking, so that a deadline can be kept; a negative ms
// waits without limit. Once the child is reaped its code is cached and later calls return it at
// once. With ms=100 and a live child, the result is kTimedOut after about 100 ms and running_
// stays true, so the caller may wait again or kill.
int ChildProcess::wait(int ms) {
    if (!running_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
        if (r == static_cast<pid_t>(pid_)) {
            running_ = false;
            exitCode_ = exitCodeOf(status);
            return exitCode_;
        }
        if (r < 0 && errno != EINTR) {  // not our child any more: nothing to wait for
            running_ = false;
            exitCode_ = kNotStarted;
            return exitCode_;
        }
        // The deadline is checked after a poll, so ms=0 still looks once.
        if (ms >= 0 && std::chrono::steady_clock::now() >= deadline) return kTimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Blocks in waitpid after SIGKILL until the child is reaped, retrying on EINTR, so no zombie
// remains and exitCode_ normally ends as 137.
void ChildProcess::kill() {
    if (!running_) return;
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(pid_), &status, 0);
    } while (r < 0 && errno == EINTR);
    running_ = false;
    exitCode_ = r == static_cast<pid_t>(pid_) ? exitCodeOf(status) : kNotStarted;
}

// Pid 0 is refused because kill with 0 would signal the caller's whole process group.
bool killProcess(unsigned processId) {
    return processId != 0 && ::kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

bool stopProcess(unsigned processId) {
    return processId != 0 && ::kill(static_cast<pid_t>(processId), SIGSTOP) == 0;
}

bool continueProcess(unsigned processId) {
    return processId != 0 && ::kill(static_cast<pid_t>(processId), SIGCONT) == 0;
}

// An exited child stays a zombie until its parent waits for it.
bool systemKeepsUnreapedChildren() { return true; }

// Scans /proc for entries that are process ids, reads each stat line and keeps those in state Z
// whose parent is this process. Without /proc the list is empty.
std::vector<unsigned> unreapedChildren() {
    std::vector<unsigned> zombies;
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    if (!proc) return zombies;
    while (struct dirent* e = readdir(proc)) {
        // Only names starting with a digit 1 to 9 are process entries.
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string text;
        if (!std::getline(in, text)) continue;  // gone meanwhile
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const std::size_t close = text.rfind(')');
        // The text after ") " starts with the state field; lines too short to hold it are skipped.
        if (close == std::string::npos || close + 4 > text.size()) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (state == "Z" && ppid == self) zombies.push_back(static_cast<unsigned>(std::stoul(e->d_name)));
    }
    closedir(proc);
    return zombies;
}

// A null value removes the variable; otherwise an existing value is overwritten.
void setEnv(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Yields TMPDIR (or /tmp when unset or empty), then prefix, pid, a counter and suffix, e.g.
// "/tmp/kx-bundle-4242-0" for the first call in pid 4242. The atomic counter keeps names distinct
// across threads, the pid across test processes; nothing is created.
std::string tempPath(const std::string& prefix, const std::string& suffix) {
    static std::atomic<int> counter{0};
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + prefix + "-" + std::to_string(getpid()) + "-" +
           std::to_string(counter++) + suffix;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

// Keeps /dev/shm entries that start with "kx-<uid>-" and contain text. A directory that can't be
// read gives an empty list through ec instead of an exception.
std::vector<std::string> namedObjectsContaining(const std::string& text) {
    std::vector<std::string> names;
    const std::string prefix = "kx-" + std::to_string(getuid()) + "-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && name.find(text) != std::string::npos)
            names.push_back(name);
    }
    return names;
}

bool namedObjectsAreListed() { return true; }
bool killedHoldersLeaveNames() { return true; }

// The size is not used here; existence is judged by whether the object file is present.
bool segmentExists(const std::string& name, int) { return access(mlObjectFile('m', name).c_str(), F_OK) == 0; }
bool semaphoreExists(const std::string& name) { return access(mlObjectFile('s', name).c_str(), F_OK) == 0; }

int alreadyExistsError() { return EEXIST; }

// lstat describes a link itself, not its target. mode keeps only the permission bits, and
// ownership is compared with the effective uid. On failure the default facts are returned.
FileFacts fileFacts(const std::string& path) {
    FileFacts facts;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return facts;
    facts.exists = true;
    facts.mode = static_cast<unsigned>(st.st_mode & 0777);
    facts.ownedByUser = st.st_uid == geteuid();
    facts.socket = S_ISSOCK(st.st_mode);
    return facts;
}

bool systemHasFileModes() { return true; }

bool systemLinksFiles() { return true; }

const char* systemLineEnd() { return "\n"; }

// The cast in currentThreadHandle stores a pthread_t in a ThreadHandle, which needs this size
// guarantee.
static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "a pthread_t fits a ThreadHandle");

ThreadHandle currentThreadHandle() { return static_cast<ThreadHandle>(pthread_self()); }

// pthread_join both waits and releases the thread, so each handle can be waited on once.
bool waitForThreadEnd(ThreadHandle thread) { return pthread_join(static_cast<pthread_t>(thread), nullptr) == 0; }

void endCurrentThread() { pthread_exit(nullptr); }

int editorIdlePeriodMs() { return 20; }

std::string pluginFile(const std::string& name) { return name + ".so"; }
std::string libraryFile(const std::string& name) { return "lib" + name + ".so"; }
std::string programFile(const std::string& name) { return name; }

namespace {
// gHadStateHome tells "unset" apart from "set to empty", so restoreDefaultLog can put back exactly
// what was there.
std::string gSavedStateHome;
bool gHadStateHome = false;
}  // namespace

// Saves the current XDG_STATE_HOME, points it at root and returns the log path expected under it.
// A second call before restoreDefaultLog overwrites the saved value with root.
std::string pointDefaultLogInto(const std::string& root) {
    const char* old = std::getenv("XDG_STATE_HOME");
    gHadStateHome = old != nullptr;
    gSavedStateHome = old ? old : "";
    setEnv("XDG_STATE_HOME", root.c_str());
    return root + "/kestrix/kestrix.log";
}

void restoreDefaultLog() { setEnv("XDG_STATE_HOME", gHadStateHome ? gSavedStateHome.c_str() : nullptr); }

// Stats the file and its folder (the text up to the last '/'), writes both modes into why and is
// true only for file 0600 and folder 0700. A file at 0644 gives "file mode 644, folder mode 700"
// and false.
bool logFileIsPrivate(const std::string& file, std::string* why) {
    struct stat f, d;
    const std::string folder = file.substr(0, file.rfind('/'));
    if (stat(file.c_str(), &f) != 0 || stat(folder.c_str(), &d) != 0) {
        *why = "missing";
        return false;
    }
    char text[64];
    std::snprintf(text, sizeof text, "file mode %03o, folder mode %03o", static_cast<unsigned>(f.st_mode & 0777),
                  static_cast<unsigned>(d.st_mode & 0777));
    *why = text;
    return (f.st_mode & 0777) == 0600 && (d.st_mode & 0777) == 0700;
}

}  // namespace kxtest
