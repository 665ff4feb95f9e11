// Win32 file-system calls of the settings reader. Paths arrive as UTF-8 and go
// to the wide API.
#include "SettingsFile.h"

#include "PathText_win32.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>

namespace kx {

std::string userDocumentsFolder() {
    wchar_t path[MAX_PATH] = {0};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path))) return std::string();
    return narrowPath(path);
}

char nativePathSeparator() { return '\\'; }

std::FILE* openForReading(const std::string& path) {
    const std::wstring w = widenPath(path);
    if (w.empty()) return nullptr;
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    return _wfopen(w.c_str(), L"rb");
}

bool makeDirectory(const std::string& path) {
    const std::wstring w = widenPath(path);
    return !w.empty() && CreateDirectoryW(w.c_str(), nullptr) != 0;
}

bool pathExists(const std::string& path) {
    const std::wstring w = widenPath(path);
    return !w.empty() && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool moveFileNoReplace(const std::string& from, const std::string& to) {
    const std::wstring f = widenPath(from), t = widenPath(to);
    // Plug-ins often live on another drive than the documents folder: allow a
    // copy; an existing target is never replaced.
    return !f.empty() && !t.empty() && MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_COPY_ALLOWED) != 0;
}

}  // namespace kx
