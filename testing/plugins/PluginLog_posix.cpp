#include "PluginLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

namespace kxtest {

// O_APPEND makes the seek to the end and the write one step for every
// process that shares the file.
void* PluginLog::openForAppend(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return fd < 0 ? nullptr : reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}

void PluginLog::appendAll(void* file, const char* data, size_t size) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(file) - 1);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void PluginLog::close(void* file) { ::close(static_cast<int>(reinterpret_cast<intptr_t>(file) - 1)); }

}  // namespace kxtest
