// Win32 part of the user's log: the local application-data folder, the local
// time, and FILE_APPEND_DATA writes (the C library's append mode seeks and
// writes in two steps, which loses lines between processes) with the move to
// "<file>.1".
//
// Windows appends each write of an append-only handle at the end as one
// step; Wine finds the end and writes in two, so that two processes may
// write over each other's lines there. Every append therefore also holds a
// named mutex of that log file (shared by all processes of the session) for
// the few microseconds it takes; a writer that cannot get it within a second
// (an owner stuck) writes anyway.
#include "MLLog.h"

#include <windows.h>
#include <shlobj.h>

#include <cctype>
#include <cstdio>

namespace {

bool ensureFolder(const std::string& path) {
    if (CreateDirectoryA(path.c_str(), nullptr)) return true;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

HANDLE openForAppend(const std::string& path) {
    // Others may read, append, and move the file aside while it is open here.
    return CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The mutex that serialises the appends to one file: named by a hash of the
// path (letter case ignored, as the file system does).
HANDLE openAppendMutex(const std::string& path) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : path) {
        hash ^= static_cast<unsigned char>(std::tolower(c == '/' ? '\\' : c));
        hash *= 16777619u;
    }
    char name[64];
    std::snprintf(name, sizeof name, "KestrixLogAppend%08x", static_cast<unsigned>(hash));
    return CreateMutexA(nullptr, FALSE, name);
}

class AppendLock {
public:
    explicit AppendLock(const std::string& path) : mutex_(openAppendMutex(path)) {
        if (!mutex_) return;
        const DWORD r = WaitForSingleObject(mutex_, 1000);
        // An owner that died leaves the mutex abandoned: it is ours now.
        owned_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
    ~AppendLock() {
        if (owned_) ReleaseMutex(mutex_);
        if (mutex_) CloseHandle(mutex_);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

private:
    HANDLE mutex_;
    bool owned_ = false;
};

}  // namespace

std::string mlDefaultLogPath() {
    std::string base;
    char buffer[MAX_PATH + 1] = {0};
    const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", buffer, sizeof buffer);
    if (n > 0 && n < sizeof buffer) {
        base = buffer;
    } else if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        base = buffer;
    }
    if (base.empty()) return std::string();
    if (base.back() == '\\' || base.back() == '/') base.pop_back();
    const std::string folder = base + "\\Kestrix";
    if (!ensureFolder(folder)) return std::string();
    return folder + "\\kestrix.log";
}

std::string mlLogTimeText(std::int64_t unixMs) {
    // FILETIME counts 100 ns steps from 1601.
    const std::uint64_t ticks = static_cast<std::uint64_t>(unixMs) * 10000u + 116444736000000000ull;
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME t;
    if (unixMs < 0 || !FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t))
        return "0000-00-00 00:00:00.000";
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

bool mlAppendLogRecord(const std::string& path, const std::string& record, std::uint64_t maxBytes) {
    AppendLock lock(path);
    HANDLE file = openForAppend(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
        // Only the file this handle holds is moved: compare it with the file
        // the name gives now, which another process may have started afresh.
        BY_HANDLE_FILE_INFORMATION mine, named;
        HANDLE current = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        bool same = false;
        if (current != INVALID_HANDLE_VALUE) {
            same = GetFileInformationByHandle(file, &mine) && GetFileInformationByHandle(current, &named) &&
                   mine.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                   mine.nFileIndexHigh == named.nFileIndexHigh && mine.nFileIndexLow == named.nFileIndexLow;
            CloseHandle(current);
        }
        if (same) {
            const std::string old = path + ".1";
            MoveFileExA(path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
        HANDLE fresh = openForAppend(path);
        if (fresh != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            file = fresh;
        }
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == record.size();
}
