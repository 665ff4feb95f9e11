// POSIX: advice for Debian-like systems, signal names.
#include "RefusalText.h"

#include <csignal>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace kx {
namespace cli {
namespace {

// The package that has a file named library installed for another
// architecture, else empty. dpkg lists each package's files in
// "NAME:ARCH.list" for a package that can be installed for several
// architectures side by side (the kind whose ":i386" form is asked for);
// "NAME.list" ones (libc6-i386, a package of its own) do not count.
std::string packageProviding(const std::string& library) {
    const std::string suffix = "/" + library;
    std::error_code ec;
    for (fs::directory_iterator it("/var/lib/dpkg/info", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string stem = it->path().stem().string();
        if (it->path().extension() != ".list" || stem.find(':') == std::string::npos) continue;
        std::ifstream in(it->path());
        for (std::string line; std::getline(in, line);) {
            if (line.size() <= suffix.size() || line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            return stem.substr(0, stem.find(':'));
        }
    }
    return std::string();
}

}  // namespace

std::string missingLibraryAdvice(const std::string& library) {
    std::error_code ec;
    if (!fs::exists("/etc/debian_version", ec)) return " (install the 32-bit package that provides it)";
    const std::string package = packageProviding(library);
    return " (install the 32-bit package that provides it: on Debian/Ubuntu, " +
           (package.empty() ? std::string("that package's name with :i386") : package + ":i386") + ")";
}

std::string endText(std::uint32_t endCode) {
    if (endCode == 0) return std::string();
    static const struct {
        int number;
        const char* name;
    } kSignals[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
                    {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},   {SIGKILL, "SIGKILL"},
                    {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},   {SIGPIPE, "SIGPIPE"}};
    for (const auto& s : kSignals)
        if (static_cast<std::uint32_t>(s.number) == endCode) return std::string("signal ") + s.name;
    return "signal " + std::to_string(endCode);
}

bool endIsCrash(std::uint32_t endCode) { return endCode != 0; }

}  // namespace cli
}  // namespace kx
