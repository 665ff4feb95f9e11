// POSIX implementation of the test support: posix_spawn, waitpid, setenv.
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kxtest {

int runProcess(const std::vector<std::string>& argv, int timeoutMs) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool killProcess(unsigned processId) { return kill(static_cast<pid_t>(processId), SIGKILL) == 0; }

void setEnv(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

std::string tempPath(const std::string& prefix, const std::string& suffix) {
    static std::atomic<int> counter{0};
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + prefix + "-" + std::to_string(getpid()) + "-" +
           std::to_string(counter++) + suffix;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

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

std::string pluginFile(const std::string& name) { return name + ".so"; }
std::string programFile(const std::string& name) { return name; }

}  // namespace kxtest
