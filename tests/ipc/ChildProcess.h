// A child process that tests (and the benchmark) start, wait for and kill.
// Header-only; POSIX: posix_spawn/waitpid/SIGKILL; Windows: CreateProcess/
// WaitForSingleObject/TerminateProcess.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// Declared here so that posix_spawn hands the child this process's environment.
extern char** environ;
#endif

namespace kxipctest {

// Owns at most one child at a time. Copying is deleted so that two objects never close or kill the
// same handle or pid. The destructor kills a child that is still running, so a failing test leaves
// none behind.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() {
        if (running()) kill();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a full path) with the arguments; false if it could not start.
    bool start(const std::vector<std::string>& argv) {
#ifdef _WIN32
        // Quotes any argument that is empty or holds a space or tab, e.g. {"C:\a b\p.exe", "x",
        // ""} gives "C:\a b\p.exe" x "".
        std::string command;
        for (const std::string& a : argv) {
            if (!command.empty()) command += ' ';
            if (a.find_first_of(" \t") != std::string::npos || a.empty())
                command += "\"" + a + "\"";
            else
                command += a;
        }
        STARTUPINFOA si;
        ZeroMemory(&si, sizeof si);
        si.cb = sizeof si;
        PROCESS_INFORMATION pi;
        // Passes a writable buffer (&command[0]) because CreateProcessA may change the command
        // line. With no application name, the program is taken from its first token.
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        // Only the process handle is kept, for wait and kill.
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
        return true;
#else
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid;
        // posix_spawn does no PATH search, which is why start needs a full path in argv[0].
        if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
        pid_ = static_cast<unsigned>(pid);
        running_ = true;
        return true;
#endif
    }

    // Waits up to ms (-1 forever); returns the exit code, -2 on time-out.
    int wait(int ms) {
#ifdef _WIN32
        if (!process_) return -1;
        // On time-out the handle stays open, so running() stays true and kill still works.
        if (WaitForSingleObject(process_, ms < 0 ? INFINITE : static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return -2;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        process_ = nullptr;
        return static_cast<int>(code);
#else
        // After the child is reaped, every later wait returns the cached exit code.
        if (!running_) return exitCode_;
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
            if (r == static_cast<pid_t>(pid_)) {
                running_ = false;
                // A signal death maps to 128 + signal, e.g. SIGKILL (9) gives 137, the same as
                // kill() records.
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitCode_;
            }
            if (r < 0) {
                running_ = false;
                return -1;
            }
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Example: a start at 5.990 s and now at 6.010 s give 1000 + (10 - 990) = 20 ms.
            const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (ms >= 0 && elapsed >= ms) return -2;
            // waitpid has no timeout, so the loop polls every 2 ms.
            usleep(2000);
        }
#endif
    }

    // Forced end (SIGKILL / TerminateProcess) and reaping.
    void kill() {
#ifdef _WIN32
        if (!process_) return;
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, 10000);
        CloseHandle(process_);
        process_ = nullptr;
#else
        if (!running_) return;
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        int status = 0;
        // A blocking waitpid reaps the killed child so that no zombie stays behind.
        waitpid(static_cast<pid_t>(pid_), &status, 0);
        running_ = false;
        exitCode_ = 128 + SIGKILL;
#endif
    }

    bool running() const {
#ifdef _WIN32
        return process_ != nullptr;
#else
        return running_;
#endif
    }
    unsigned pid() const { return pid_; }

private:
    unsigned pid_ = 0;
#ifdef _WIN32
    HANDLE process_ = nullptr;
#else
    bool running_ = false;
    int exitCode_ = -1;
#endif
};

}  // namespace kxipctest
