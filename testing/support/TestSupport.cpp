// OS-independent part of the test support. Nothing here may call the OS
// directly: TestSupport_posix.cpp and TestSupport_win32.cpp do that.
#include "TestSupport.h"

#include "MLLibrary.h"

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
