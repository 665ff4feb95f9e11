// OS-independent part of the test support. Nothing here may call the OS
// directly: TestSupport_posix.cpp and TestSupport_win32.cpp do that.
#include "TestSupport.h"

#include "MLLibrary.h"
#include "MLProcess.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace kxtest {

namespace fs = std::filesystem;

// kill() also waits for the child, so no process started by this object outlives it.
ChildProcess::~ChildProcess() {
    if (running_) kill();
}

bool ChildProcess::start(const std::vector<std::string>& argv) { return start(argv, std::string()); }

// A child that timed out is killed here, but -2 rather than 137 is returned, so the caller sees
// the time-out.
int runProcess(const std::vector<std::string>& argv, int timeoutMs) {
    ChildProcess child;
    if (!child.start(argv)) return kNotStarted;
    const int code = child.wait(timeoutMs);
    if (code != kTimedOut) return code;
    child.kill();
    return kTimedOut;
}

// Output goes through a temporary file; the inner scope ends the child object (killing a child
// that still runs) before the file is read and removed. If the start failed, the file is absent
// and output becomes empty.
int runProcessCapturing(const std::vector<std::string>& argv, int timeoutMs, std::string* output) {
    const std::string path = tempPath("kx-output", ".txt");
    int code = kNotStarted;
    {
        ChildProcess child;
        if (child.start(argv, path)) {
            code = child.wait(timeoutMs);
            if (code == kTimedOut) child.kill();
        }
    }
    const std::vector<unsigned char> bytes = readBytes(path);
    output->assign(bytes.begin(), bytes.end());
    removeFile(path);
    return code;
}

// Polls every 100 ms: with waitMs 10000 the names are checked once, then up to 100 more times.
std::vector<std::string> namedObjectsLeft(const std::string& text, int waitMs) {
    std::vector<std::string> left = namedObjectsContaining(text);
    for (int waited = 0; !left.empty() && waited < waitMs; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = namedObjectsContaining(text);
    }
    return left;
}

// A negative timeoutMs skips the deadline check and waits forever; with 0, a live process gives
// false at once. Polls every 20 ms.
bool waitForProcessEnd(unsigned processId, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mlProcessAlive(processId)) {
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string binDir() { return MLLibrary::folderOf(MLLibrary::executablePath()); }

// Normalised to end with a separator, a backslash when the path already holds one: "C:\peer"
// becomes "C:\peer\", "/opt/peer" becomes "/opt/peer/".
std::string peerBinDir() {
#ifdef KX_PEER_BIN
    const std::string dir = KX_PEER_BIN;
    if (dir.empty()) return dir;
    const char last = dir[dir.size() - 1];
    if (last == '/' || last == '\\') return dir;
    return dir + (dir.find('\\') != std::string::npos ? "\\" : "/");  // Windows paths keep their separator
#else
    return std::string();
#endif
}

std::string ownProgram(const std::string& name) { return binDir() + programFile(name); }

// An empty folder gives an empty path rather than a bare file name that would resolve against the
// current folder.
std::string peerProgram(const std::string& name) {
    const std::string dir = peerBinDir();
    return dir.empty() ? dir : dir + programFile(name);
}

// Up to 100 names, each a random number plus the attempt count; create_directory returns false for
// a name that exists, so a clash tries the next. If every attempt fails, path_ stays empty.
TempFolder::TempFolder() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = base / ("kxtest-" + std::to_string(rd()) + "-" + std::to_string(attempt));
        if (fs::create_directory(p, ec)) {
            // owner_all is mode 0700.
            fs::permissions(p, fs::perms::owner_all, ec);
            path_ = p.string();
            return;
        }
    }
}

// The error_code overload keeps the destructor from throwing.
TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempFolder::file(const std::string& name) const { return (fs::path(path_) / name).string(); }

bool TempFolder::write(const std::string& name, const std::string& content) const {
    return writeText(file(name), content);
}

bool makeDirectory(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec;
}

bool removeTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

// Truncates any earlier content; the result is the stream state after the write.
bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // A trailing CR is dropped, so CRLF files yield the same lines as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Read byte for byte, with no line-end translation; empty when the file cannot be opened.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kxtest
