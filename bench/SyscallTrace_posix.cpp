// Linux: strace -f -c, attached to this process by id (this process allows
// it as its tracer first) or running a program.
#include "SyscallTrace.h"

#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn passes this environment on to strace.
extern char** environ;

namespace {

const char kStrace[] = "/usr/bin/strace";

// The summary table of strace -c: "% time seconds usecs/call calls [errors] syscall".
SyscallCounts parseSummary(const std::string& path) {
    SyscallCounts c;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        // Keeps only rows that start with a number, so the header starting with % and the dashed
        // rules drop out. The name is taken from the end because the errors column may be empty:
        // in 45.00 0.001 12 84 futex the calls are 84.
        if (w.size() < 5 || w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        const int calls = std::atoi(w[3].c_str());
        if (w.back() == "total")
            c.total = calls;
        else
            c.top.emplace_back(w.back(), calls);
    }
    std::sort(c.top.begin(), c.top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (c.top.size() > 8) c.top.resize(8);
    return c;
}

bool traced() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    return false;
}

}  // namespace

SyscallTrace::SyscallTrace() : output_(kxtest::tempPath("kx_strace", ".txt")) {}

SyscallTrace::~SyscallTrace() {
    stop();
    kxtest::removeFile(output_);
}

bool SyscallTrace::available() const { return access(kStrace, X_OK) == 0; }

std::string SyscallTrace::unavailableReason() const { return std::string(kStrace) + " is not installed"; }

bool SyscallTrace::start() {
    // A nonzero tracer_ means a trace is running, so a second start fails.
    if (tracer_ || !available()) return false;
    // Allows any process to trace this one, so that strace, which is not its parent, may attach
    // under Yama's ptrace restrictions.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string self = std::to_string(getpid());
    const char* argv[] = {kStrace, "-qq", "-f", "-c", "-o", output_.c_str(), "-p", self.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, kStrace, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
    tracer_ = pid;
    // Polls every 2 ms, up to 10 s in all, until the kernel reports a tracer.
    for (int waited = 0; !traced() && waited < 10000; waited += 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // strace attaches to the threads one by one: give it a moment for the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return traced();
}

void SyscallTrace::stop() {
    if (!tracer_) return;
    // SIGINT makes strace detach and write its -c summary to output_ before it exits; the summary
    // is read only after waitpid.
    kill(tracer_, SIGINT);
    int status = 0;
    waitpid(tracer_, &status, 0);
    tracer_ = 0;
    counts_ = parseSummary(output_);
}

SyscallCounts SyscallTrace::countProgram(const std::vector<std::string>& argv) {
    const std::string out = kxtest::tempPath("kx_strace", ".txt");
    std::vector<std::string> args = {kStrace, "-qq", "-f", "-c", "-o", out};
    args.insert(args.end(), argv.begin(), argv.end());
    std::string ignored;
    SyscallCounts c;
    // Parses the summary only when running the traced program returns 0; otherwise the counts stay
    // empty.
    if (kxtest::runProcessCapturing(args, 60000, &ignored) == 0) c = parseSummary(out);
    kxtest::removeFile(out);
    return c;
}
