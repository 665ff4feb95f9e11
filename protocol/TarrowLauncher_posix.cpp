// POSIX: spawn the tarrow through a short-lived /bin/sh that puts it in the
// background, so that the tarrow is adopted by init (or the caller's
// subreaper) instead of staying the host's child.
#include "TarrowLauncher.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kx {

bool launchTarrow(const std::string& program, const std::string& linkName) {
    struct stat st;
    if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(program.c_str(), X_OK) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // "$0" is the program, "$1" the link name: never parsed by the shell.
    const char* argv[] = {"/bin/sh", "-c", "\"$0\" \"$1\" </dev/null &", program.c_str(), linkName.c_str(), nullptr};
    pid_t shell = 0;
    const int rc = posix_spawn(&shell, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(shell, &status, 0) < 0) {
        if (errno != EINTR) return true;  // SIGCHLD ignored by the host: the shell was reaped already
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kx
