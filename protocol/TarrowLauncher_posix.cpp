// POSIX: spawn the tarrow through a short-lived /bin/sh that puts it in the
// background, so that the tarrow is adopted by init (or the caller's
// subreaper) instead of staying the host's child. The shell writes the
// background process's id to a pipe of ours.
#include "TarrowLauncher.h"

#include "MLProcess.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kx {
namespace {

// The descriptor of the id's process, or -1 where the system has none.
int openProcessDescriptor(std::uint32_t id) {
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)id;
    return -1;
#endif
}

int descriptorOf(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)) - 1; }
void* handleOf(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1); }

// Reads the shell's report: the id in decimal and a line break.
std::uint32_t readReportedId(int fd) {
    char text[32] = {};
    std::size_t used = 0;
    while (used < sizeof(text) - 1) {
        const ssize_t n = read(fd, text + used, sizeof(text) - 1 - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(text, &end, 10);
    if (end == text || id <= 1 || id > 0x7FFFFFFFUL) return 0;
    return static_cast<std::uint32_t>(id);
}

}  // namespace

LaunchedTarrow::~LaunchedTarrow() {
    if (handle_) close(descriptorOf(handle_));
}

void LaunchedTarrow::adopt(std::uint32_t id, void* handle) {
    if (handle_) close(descriptorOf(handle_));
    id_ = id;
    handle_ = handle;
}

bool LaunchedTarrow::alive() const {
    if (id_ <= 1) return false;
    return mlProcessAlive(id_);
}

bool launchTarrow(const std::string& program, const std::string& linkName, LaunchedTarrow* launched) {
    struct stat st;
    if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(program.c_str(), X_OK) != 0)
        return false;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    // Descriptor 3 of the shell is the pipe's write end; the tarrow does not
    // inherit it, so the read below ends when the shell does.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    // "$0" is the program, "$1" the link name: never parsed by the shell.
    const char* argv[] = {"/bin/sh", "-c", "\"$0\" \"$1\" </dev/null 3>&- & echo $! >&3",
                          program.c_str(), linkName.c_str(), nullptr};
    pid_t shell = 0;
    const int rc = posix_spawn(&shell, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (rc != 0) {
        close(report[0]);
        return false;
    }
    const std::uint32_t id = readReportedId(report[0]);
    close(report[0]);
    int status = 0;
    bool shellOk = true;
    while (waitpid(shell, &status, 0) < 0) {
        if (errno != EINTR) break;  // SIGCHLD ignored by the host: the shell was reaped already
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) shellOk = false;
    if (!shellOk || id == 0) return false;
    if (launched) {
        const int fd = openProcessDescriptor(id);
        launched->adopt(id, fd < 0 ? nullptr : handleOf(fd));
    }
    return true;
}

}  // namespace kx
