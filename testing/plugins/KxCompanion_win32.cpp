// Windows part of kx_companion: its own module's path, and the core by its
// bare name (the system's search for it).
#include "KxCompanion.h"

#include <windows.h>

namespace kxtest {
namespace {
void moduleAnchor() {}
}  // namespace

std::string companionModulePath() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&moduleAnchor), &module))
        return std::string();
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(module, path, sizeof(path));
    return n == 0 || n >= sizeof(path) ? std::string() : std::string(path, n);
}

CompanionGain loadCompanionCore(const std::string&, std::string* why) {
    const HMODULE core = LoadLibraryA("kx_companion_core.dll");
    const FARPROC gain = core ? GetProcAddress(core, "kxCompanionGain") : nullptr;
    if (!gain) {
        *why = "kx_companion_core.dll: error " + std::to_string(GetLastError());
        return nullptr;
    }
    return reinterpret_cast<CompanionGain>(reinterpret_cast<void*>(gain));
}

}  // namespace kxtest
