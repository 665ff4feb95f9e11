// Windows: the loader's error 126 names no library, so the import tables are
// read from the files.
#include "MissingLibrary.h"

#include "PathText_win32.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <set>
#include <vector>

namespace tarrow {
namespace {

// Plug-ins and their libraries larger than this are not read.
constexpr std::uint64_t kMaxFileBytes = 512ull * 1024 * 1024;
// Import descriptors read from one file at most.
constexpr std::uint32_t kMaxImports = 4096;

// Reads the whole file into bytes. Opening at the end makes tellg the size, so an empty,
// unreadable or oversized file gives false before anything is allocated.
bool readFile(const std::string& path, std::vector<unsigned char>* bytes) {
    const std::wstring wide = kx::widenPath(path);
    if (wide.empty()) return false;
    std::ifstream in(wide.c_str(), std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes) return false;
    bytes->resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes->data()), size));
}

// A PE file's bytes, every read bounded by the file.
class PeFile {
public:
    explicit PeFile(const std::vector<unsigned char>& b) : b_(b) {}

    // The sum is taken in 64 bits, so an offset near 0xFFFFFFFF plus a length cannot wrap to a
    // small value.
    bool has(std::uint64_t at, std::uint64_t n) const { return at + n <= b_.size(); }
    // Reads are little-endian. A read that runs past the end yields 0, which the later checks
    // treat as an absent field.
    std::uint32_t u16(std::uint64_t at) const {
        return has(at, 2) ? static_cast<std::uint32_t>(b_[at] | (b_[at + 1] << 8)) : 0;
    }
    std::uint32_t u32(std::uint64_t at) const {
        return has(at, 4) ? static_cast<std::uint32_t>(b_[at]) | (static_cast<std::uint32_t>(b_[at + 1]) << 8) |
                                (static_cast<std::uint32_t>(b_[at + 2]) << 16) |
                                (static_cast<std::uint32_t>(b_[at + 3]) << 24)
                          : 0;
    }

    // The names of the libraries the import table lists (not the delayed ones).
    std::vector<std::string> imports() const {
        std::vector<std::string> names;
        // The bytes are read only when the file holds at least the 64-byte DOS header and starts
        // with "MZ". The offset of the PE header is read at 0x3c.
        if (!has(0, 64) || b_[0] != 'M' || b_[1] != 'Z') return names;
        const std::uint64_t pe = u32(0x3c);
        if (!has(pe, 24) || u32(pe) != 0x00004550) return names;  // "PE\0\0"
        // The section count and the optional header's size are cached in mutable members, for
        // offsetOf to use. The section table starts right after the optional header.
        sections_ = u16(pe + 6);
        const std::uint64_t optional = pe + 24;
        const std::uint32_t optionalSize = u16(pe + 20);
        sectionTable_ = optional + optionalSize;
        const std::uint32_t magic = u16(optional);
        // The optional header's magic picks where the data directories start. Any other magic
        // gives 0, and no imports are read.
        const std::uint64_t directories = magic == 0x10b ? optional + 96 : magic == 0x20b ? optional + 112 : 0;
        // The directory count, just before the directories, must be at least 2, and the second
        // entry must lie inside the optional header, because that entry's RVA is the one read.
        if (directories == 0 || u32(directories - 4) < 2 || directories + 16 > optional + optionalSize) return names;
        const std::uint32_t importRva = u32(directories + 8);
        if (importRva == 0) return names;
        std::uint64_t at = 0;
        if (!offsetOf(importRva, &at)) return names;
        // Descriptors are 20 bytes each, and the name RVA sits at offset 12. A zero name RVA ends
        // the list, and the walk stops after kMaxImports descriptors or at the end of the file.
        for (std::uint32_t i = 0; i < kMaxImports && has(at, 20); ++i, at += 20) {
            const std::uint32_t nameRva = u32(at + 12);
            if (nameRva == 0) break;
            std::uint64_t nameAt = 0;
            // A name that no section maps is skipped, and the walk goes on to the next descriptor.
            if (!offsetOf(nameRva, &nameAt)) continue;
            std::string name;
            while (has(nameAt, 1) && b_[nameAt] != 0 && name.size() < MAX_PATH) name += static_cast<char>(b_[nameAt++]);
            if (!name.empty()) names.push_back(name);
        }
        return names;
    }

private:
    // Maps an RVA to a file offset through the first section (of at most 96) that covers it, using
    // the larger of the virtual and raw sizes. For example, RVA 0x2010 in a section at 0x2000
    // whose raw data starts at 0x600 gives offset 0x610.
    bool offsetOf(std::uint32_t rva, std::uint64_t* offset) const {
        for (std::uint32_t s = 0; s < sections_ && s < 96; ++s) {
            const std::uint64_t h = sectionTable_ + 40ull * s;
            if (!has(h, 40)) return false;
            const std::uint32_t virtualSize = u32(h + 8), address = u32(h + 12);
            const std::uint32_t rawSize = u32(h + 16), raw = u32(h + 20);
            if (rva >= address && rva - address < std::max(virtualSize, rawSize)) {
                *offset = static_cast<std::uint64_t>(raw) + (rva - address);
                // An offset beyond the file counts as unmapped.
                return has(*offset, 1);
            }
        }
        return false;
    }

    const std::vector<unsigned char>& b_;
    mutable std::uint32_t sections_ = 0;
    mutable std::uint64_t sectionTable_ = 0;
};

// Import names are compared case-insensitively, as Windows treats file names.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool fileExists(const std::string& path) {
    const std::wstring wide = kx::widenPath(path);
    if (wide.empty()) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the system's search finds the library (the folder set by
// SetDllDirectory, the plug-in's, is searched too). As data: nothing of it runs.
bool systemFinds(const std::string& name) {
    // A library already in the process counts as found without a search.
    if (GetModuleHandleA(name.c_str())) return true;
    // Loading as a data file maps the library without running its initialisation code. It is freed
    // at once, because only whether it can be found matters.
    HMODULE found = LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!found) return false;
    FreeLibrary(found);
    return true;
}

// Depth-first: a library that lies in the plug-in's folder is searched in turn before the next
// import of its parent, so the first name returned may sit several levels deep. seen stops cycles
// and repeats, and it is shared by the whole search.
std::string firstMissing(const std::string& path, const std::string& folder, std::set<std::string>* seen) {
    std::vector<unsigned char> bytes;
    if (!readFile(path, &bytes)) return std::string();
    for (const std::string& name : PeFile(bytes).imports()) {
        const std::string key = lower(name);
        if (!seen->insert(key).second) continue;
        // API sets are names the loader maps, not files.
        if (key.compare(0, 7, "api-ms-") == 0 || key.compare(0, 7, "ext-ms-") == 0) continue;
        // A library beside the plug-in is not asked of the system. It is read in turn, since what
        // it imports may be the missing one.
        const std::string beside = folder + "\\" + name;
        if (fileExists(beside)) {
            const std::string deeper = firstMissing(beside, folder, seen);
            if (!deeper.empty()) return deeper;
        } else if (!systemFinds(name)) {
            return name;
        }
    }
    return std::string();
}

}  // namespace

std::string missingLibrary(const std::string& pluginPath, const std::string& /*loadError*/) {
    const std::string::size_type cut = pluginPath.find_last_of("\\/");
    // A path without a separator is taken to lie in the current folder. The loader's message is
    // not used, because on this platform it names no library.
    const std::string folder = cut == std::string::npos ? std::string(".") : pluginPath.substr(0, cut);
    std::set<std::string> seen;
    return firstMissing(pluginPath, folder, &seen);
}

}  // namespace tarrow
