// POSIX part of the user's log: the XDG state folder, the local time, and
// O_APPEND writes with the rename to "<file>.1".
#include "MLLog.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Makes the folder (mode 0700) unless it exists; true when it is there and
// is the user's own real folder (not a link to somewhere else, not another
// user's folder that the log would be written into).
bool ensureFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st;
    return errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::string homeFolder() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

// Opens the log for appending: a regular file of the user's own, never
// through a symbolic link; -1 otherwise.
int openForAppend(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string mlDefaultLogPath() {
    std::string state;
    const char* xdg = getenv("XDG_STATE_HOME");
    // The XDG rules ignore a relative path.
    if (xdg && xdg[0] == '/') {
        state = xdg;
    } else {
        const std::string home = homeFolder();
        if (home.empty()) return std::string();
        if (!ensureFolder(home + "/.local")) return std::string();
        state = home + "/.local/state";
    }
    if (!ensureFolder(state)) return std::string();
    const std::string folder = state + "/kestrix";
    if (!ensureFolder(folder)) return std::string();
    return folder + "/kestrix.log";
}

std::string mlLogTimeText(std::int64_t unixMs) {
    struct tm local;
    const time_t seconds = static_cast<time_t>(unixMs / 1000);
    if (unixMs < 0 || !localtime_r(&seconds, &local)) return "0000-00-00 00:00:00.000";
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(unixMs % 1000));
    return text;
}

bool mlAppendLogRecord(const std::string& path, const std::string& record, std::uint64_t maxBytes) {
    int fd = openForAppend(path);
    if (fd < 0) return false;
    struct stat opened;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && static_cast<std::uint64_t>(opened.st_size) > maxBytes) {
        // Only the file still named path is moved: another process may have
        // moved it already and started a new one, which must stay. The check
        // and the move are one step under the full file's lock, so that two
        // writers that found it full never both move (the second would move
        // the fresh file over the full one).
        flock(fd, LOCK_EX);
        struct stat named;
        if (lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            const std::string old = path + ".1";
            rename(path.c_str(), old.c_str());
        }
        flock(fd, LOCK_UN);
        const int fresh = openForAppend(path);
        if (fresh >= 0) {
            close(fd);
            fd = fresh;
        }
    }
    // One write: appends of different processes do not interleave.
    size_t done = 0;
    bool ok = true;
    while (done < record.size()) {
        const ssize_t n = write(fd, record.data() + done, record.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}
