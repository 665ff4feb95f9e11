// Win32 implementation of MLLibrary: LoadLibraryEx, GetProcAddress,
// GetModuleHandleEx, GetModuleFileName, GetFullPathName.
#include "MLLibrary.h"

#include "PathText_win32.h"

#include <windows.h>

namespace {

std::string moduleFileName(HMODULE module) {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(module, buffer, sizeof(buffer));
    // A result equal to the buffer size means the name was cut short, so it counts as a failure.
    if (n == 0 || n >= sizeof(buffer)) return std::string();
    return std::string(buffer, n);
}

// The system's message for an error about a file, on one line; its "%1"
// names the file.
std::string systemMessage(DWORD code, const std::string& file) {
    char* text = nullptr;
    // MAX_WIDTH_MASK puts the text on one line. IGNORE_INSERTS leaves "%1" literal so it can be
    // replaced below.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : std::string();
    if (text) LocalFree(text);
    while (!message.empty() && static_cast<unsigned char>(message.back()) <= ' ') message.pop_back();
    // Only the first "%1" is replaced, with the path as the caller gave it.
    const std::string::size_type insert = message.find("%1");
    if (insert != std::string::npos) message.replace(insert, 2, file);
    // With no system text, the code itself is used, e.g. "error 126".
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

MLLibrary::MLLibrary(const std::string& path) : path_(path) {
    // The altered search path needs a full path: it searches the imports in
    // the library's own folder first.
    const std::wstring full = kx::widenPath(realPath(path));
    // A path that cannot be widened is not loaded and is reported as ERROR_INVALID_NAME.
    handle_ = full.empty() ? nullptr
                           : reinterpret_cast<void*>(LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    // GetLastError is read right after the load, before any other call can overwrite it.
    if (!handle_) loadError_ = systemMessage(full.empty() ? ERROR_INVALID_NAME : GetLastError(), path);
}

MLLibrary::~MLLibrary() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* MLLibrary::getProcAddress(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string MLLibrary::pathOfAddress(const void* address) {
    HMODULE module = nullptr;
    // The address is looked up as a location inside a module. UNCHANGED_REFCOUNT means no
    // FreeLibrary is owed.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return std::string();
    return moduleFileName(module);
}

// A null module means the running executable.
std::string MLLibrary::executablePath() { return moduleFileName(nullptr); }

std::string MLLibrary::realPath(const std::string& path) {
    const std::wstring wide = kx::widenPath(path);
    if (wide.empty()) return path;
    // The first call returns the size needed including the terminator, e.g. 20. The second returns
    // the characters written without it, e.g. 19.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    // written >= n means the full path grew between the calls and no longer fits, so the path as
    // given is returned.
    if (written == 0 || written >= n) return path;
    // c_str stops at the terminator, so the spare slot is dropped.
    return kx::narrowPath(full.c_str());
}
