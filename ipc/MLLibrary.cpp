// OS-independent part of MLLibrary. Nothing here may call the OS: the
// per-OS files MLLibrary_posix.cpp and MLLibrary_win32.cpp do that.
#include "MLLibrary.h"

std::string MLLibrary::folderOf(const std::string& path) {
    const std::string::size_type cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}
