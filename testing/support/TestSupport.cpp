// OS-independent part of the test support. Nothing here may call the OS
// directly: TestSupport_posix.cpp and TestSupport_win32.cpp do that.
#include "TestSupport.h"

#include "MLLibrary.h"
#include "MLProcess.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <atomic>
#include <fstream>
#include <iterator>

namespace kxtest {

std::string binDir() { return MLLibrary::folderOf(MLLibrary::executablePath()); }

std::string peerBinDir() {
#ifdef KX_PEER_BIN
    const std::string dir = KX_PEER_BIN;
    if (dir.empty()) return dir;
    const char last = dir[dir.size() - 1];
    return (last == '/' || last == '\\') ? dir : dir + "/";
#else
    return std::string();
#endif
}

bool makeDirectory(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec;
}

bool removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

bool waitForProcessEnd(unsigned processId, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mlProcessAlive(processId)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kxtest
