// POSIX part of the message sink: standard error, and O_APPEND for the log.
//
// A small dialog when DISPLAY is set is not done yet: the message then also
// goes to standard error.
#include "MLMessage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

void mlAppendToMessageLog(const char* path, const std::string& record) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write: appends of different processes do not interleave.
    size_t done = 0;
    while (done < record.size()) {
        const ssize_t n = write(fd, record.data() + done, record.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void mlShowMessageToUser(const char* text, const char* caption, unsigned /*flags*/) {
    fprintf(stderr, "[%s] %s\n", caption, text);
    fflush(stderr);
}
