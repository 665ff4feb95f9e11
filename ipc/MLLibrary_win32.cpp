// Win32 implementation of MLLibrary: LoadLibraryEx, GetProcAddress,
// GetModuleHandleEx, GetModuleFileName.
#include "MLLibrary.h"

#include <windows.h>

MLLibrary::MLLibrary(const std::string& path) : path_(path) {
    handle_ = reinterpret_cast<void*>(LoadLibraryExA(path.c_str(), nullptr, 0));
    if (!handle_) loadError_ = "LoadLibraryEx failed, error " + std::to_string(GetLastError());
}

MLLibrary::~MLLibrary() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* MLLibrary::getProcAddress(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

namespace {
std::string moduleFileName(HMODULE module) {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(module, buffer, sizeof(buffer));
    if (n == 0 || n >= sizeof(buffer)) return std::string();
    return std::string(buffer, n);
}
}  // namespace

std::string MLLibrary::pathOfAddress(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return std::string();
    return moduleFileName(module);
}

std::string MLLibrary::executablePath() { return moduleFileName(nullptr); }
