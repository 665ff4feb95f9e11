// POSIX side of the command's system layer.
#include "CliSystem.h"

#include "MLProcess.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

namespace kx {
namespace cli {

// Reads the link /proc/self/exe and cuts it at the last slash. readlink adds no terminator, so the
// string is built from the returned length, and a failure gives the empty string.
std::string programFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void endLaunched(const LaunchedTarrow& process, int waitMs) {
    // Ids 1 and below are skipped: with kill, 0 or a negative id would signal a process group or
    // every process.
    if (process.id() <= 1 || !process.alive()) return;
    bool sent = false;
#ifdef SYS_pidfd_send_signal
    // The descriptor names the launched process even if its id was reused.
    if (void* handle = process.nativeHandle()) {
        // The handle carries the pidfd plus one, so a null handle means there is no descriptor.
        const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(handle)) - 1;
        sent = syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
    }
#endif
    // Falls back to the plain id when there is no pidfd or sending through it failed.
    if (!sent) kill(static_cast<pid_t>(process.id()), SIGKILL);
    // Polls every 10 ms. A zero or negative waitMs puts the deadline in the past, so the function
    // returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (process.alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const char* pluginSuffix() { return ".so"; }

bool bundlesLinkRuntime() { return true; }

const char* textLineEnd() { return "\n"; }

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace cli
}  // namespace kx
