// POSIX implementation of MLLibrary: dlopen, dlsym, dladdr, realpath.
#include "MLLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

// RTLD_NOW resolves every symbol at load, so a missing one fails here with dlerror's text instead
// of later.
MLLibrary::MLLibrary(const std::string& path) : path_(path) {
    // RTLD_LOCAL keeps one plug-in's symbols from resolving another's.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* err = dlerror();
        // dlerror can return null, so a fixed text keeps loadError non-empty on failure.
        loadError_ = err ? err : "dlopen failed";
    }
}

MLLibrary::~MLLibrary() {
    if (handle_) dlclose(handle_);
}

void* MLLibrary::getProcAddress(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

std::string MLLibrary::pathOfAddress(const void* address) {
    Dl_info info;
    // dladdr returns 0 when the address is in no loaded object. The file name is then resolved
    // like realPath.
    if (!dladdr(address, &info) || !info.dli_fname) return std::string();
    return realPath(info.dli_fname);
}

std::string MLLibrary::realPath(const std::string& path) {
    char resolved[PATH_MAX];
    // When realpath fails, as for a missing file, the path comes back unchanged.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string MLLibrary::executablePath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the count n sets the length. One byte is held back from the
    // buffer.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}
