// OS-independent part of the test helpers.
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace kxtest {

namespace fs = std::filesystem;

std::string peerProgram(const std::string& name) {
#ifdef KX_PEER_BIN
    std::string bin = KX_PEER_BIN;
#else
    std::string bin;
#endif
    if (bin.empty()) return std::string();
#ifdef _WIN32
    if (bin[0] == '/') {
        bin = "Z:" + bin;
        for (char& c : bin) if (c == '/') c = '\\';
    }
    return bin + "\\" + name + ".exe";
#else
    return bin + "/" + name;
#endif
}

TempFolder::TempFolder() {
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = base / ("kxproto-" + std::to_string(rd()) + "-" + std::to_string(attempt));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            fs::permissions(p, fs::perms::owner_all, ec);
            path_ = p.string();
            return;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempFolder::file(const std::string& name) const { return (fs::path(path_) / name).string(); }

void TempFolder::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace kxtest
