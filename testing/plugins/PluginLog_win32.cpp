#include "PluginLog.h"

#include <windows.h>

namespace kxtest {

// A handle opened with append access alone writes every WriteFile at the
// file's current end, for every process that shares the file (the C
// library's "a" mode seeks first and writes after, and loses lines when two
// processes do that at once).
void* PluginLog::openForAppend(const char* path) {
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void PluginLog::appendAll(void* file, const char* data, size_t size) {
    DWORD written = 0;
    WriteFile(static_cast<HANDLE>(file), data, static_cast<DWORD>(size), &written, nullptr);
}

void PluginLog::close(void* file) { CloseHandle(static_cast<HANDLE>(file)); }

}  // namespace kxtest
