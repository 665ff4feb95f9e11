// OS-independent part of the test helpers.
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace kxtest {

namespace fs = std::filesystem;

// The folder is fixed at build time through KX_PEER_BIN; without that definition the result is
// empty, which callers treat as "no peer folder".
std::string peerBinFolder() {
#ifdef KX_PEER_BIN
    return KX_PEER_BIN;
#else
    return std::string();
#endif
}

// Tries up to 100 random names under the system temporary folder; create_directory fails on an
// existing name, so no folder is reused, and the new one is limited to its owner. If every try
// fails, path_ stays empty.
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

// Removes the tree only when the constructor created one; errors are ignored.
TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempFolder::file(const std::string& name) const { return (fs::path(path_) / name).string(); }

// Replaces any earlier content of the file; binary mode keeps line ends as given.
void TempFolder::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace kxtest
