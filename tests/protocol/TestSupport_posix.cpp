// POSIX part of the test helpers.
#include "TestSupport.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn, so a started program inherits this process's environment, including
// changes made by setEnvironment.
extern char** environ;

namespace kxtest {

// The argument vector points into the caller's strings, which outlive the spawn; posix_spawn uses
// the program path as given, with no search of PATH.
int runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    // Polls the child without blocking every 2 ms until it ends or the deadline passes; an end by
    // a signal also counts as -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // An interrupted wait is simply retried.
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            // After a kill the blocking wait reaps the child, so no zombie is left behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string peerProgram(const std::string& name) {
    const std::string bin = peerBinFolder();
    return bin.empty() ? bin : bin + "/" + name;
}

void setEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

// readlink does not add a NUL, so the string is built from the returned length; when the link
// cannot be read, the bare name is returned.
std::string ownProgram(const std::string& name) {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return name;
    std::string self(buf, static_cast<std::size_t>(n));
    // Keeps the trailing slash; with no slash, rfind gives npos and npos + 1 wraps to 0, leaving
    // the bare name.
    return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace kxtest
