// POSIX part of kx_companion: dladdr of its own code, dlopen of the core by
// the folder that names.
#include "KxCompanion.h"

#include <dlfcn.h>

namespace kxtest {
namespace {
void moduleAnchor() {}
}  // namespace

std::string companionModulePath() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<const void*>(&moduleAnchor), &info) || !info.dli_fname) return std::string();
    return info.dli_fname;
}

CompanionGain loadCompanionCore(const std::string& modulePath, std::string* why) {
    const std::string folder = modulePath.substr(0, modulePath.find_last_of('/') + 1);
    void* core = dlopen((folder + "libkx_companion_core.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    void* gain = core ? dlsym(core, "kxCompanionGain") : nullptr;
    if (!gain) {
        const char* error = dlerror();
        *why = error ? error : "dlopen failed";
        return nullptr;
    }
    return reinterpret_cast<CompanionGain>(gain);
}

}  // namespace kxtest
