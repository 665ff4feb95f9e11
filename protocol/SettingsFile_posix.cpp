// POSIX file-system calls of the settings reader.
#include "SettingsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

// HOME wins when it is set and not empty; otherwise the home folder of the real user from the
// password database; empty when neither names one.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()))
        if (pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return std::string();
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: a quoted path, either
// absolute or "$HOME/..." ; empty when the file has none.
std::string documentsFromUserDirs(const std::string& file, const std::string& home) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return std::string();
    std::string result;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::size_t i = line.find_first_not_of(" \t");
        // 18 is the length of "XDG_DOCUMENTS_DIR=". Leading blanks and tabs are allowed, but a
        // blank before the "=" makes the line not match.
        if (i == std::string::npos || line.compare(i, 18, "XDG_DOCUMENTS_DIR=") != 0) continue;
        std::string v = line.substr(i + 18);
        // Quotes are removed only when the value both starts and ends with one.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs"; with an empty home it becomes
        // "/Docs".
        if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
        // A value that is still relative after the $HOME expansion is skipped, so an earlier valid
        // line stays.
        if (!v.empty() && v.front() == '/') result = v;  // the last valid line wins
    }
    std::fclose(f);
    return result;
}

}  // namespace

std::string userDocumentsFolder() {
    // The lookup order is: an absolute XDG_DOCUMENTS_DIR, then user-dirs.dirs in an absolute
    // XDG_CONFIG_HOME or else ~/.config, then ~/Documents.
    const char* env = std::getenv("XDG_DOCUMENTS_DIR");
    if (env && env[0] == '/') return env;
    const std::string home = homeFolder();
    std::string config;
    const char* xdgConfig = std::getenv("XDG_CONFIG_HOME");
    if (xdgConfig && xdgConfig[0] == '/') config = xdgConfig;
    else if (!home.empty()) config = home + "/.config";
    if (!config.empty()) {
        const std::string docs = documentsFromUserDirs(config + "/user-dirs.dirs", home);
        if (!docs.empty()) return docs;
    }
    if (home.empty()) return std::string();
    return home + "/Documents";
}

char nativePathSeparator() { return '/'; }

std::FILE* openForReading(const std::string& path) {
    if (path.empty()) return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    struct stat st;
    // fopen may succeed on a directory on POSIX, so fstat rejects directories and callers only
    // ever get a regular readable stream.
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// The mode is 0700. An existing directory makes mkdir fail, so this returns false for it.
bool makeDirectory(const std::string& path) { return !path.empty() && mkdir(path.c_str(), 0700) == 0; }

bool pathExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

namespace {
// Copies from to a new file to (failing when to exists), then removes from.
bool copyThenRemove(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL makes the open fail when the target exists, so an existing file is never overwritten;
    // the new file gets mode 0600.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // An interrupted read is retried; a read of 0 is end of file.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so this loops until the whole chunk is written; a
        // write of 0 counts as failure.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) { ok = false; break; }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    // close can report an earlier write error, so a failing close of the target also fails the
    // copy.
    if (::close(out) != 0) ok = false;
    if (!ok) {
        // On failure the partial target is removed and the source stays.
        unlink(to.c_str());
        return false;
    }
    unlink(from.c_str());
    return true;
}
}  // namespace

bool moveFileNoReplace(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    // RENAME_NOREPLACE makes the rename fail with EEXIST when the target exists.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Another file system (the plug-ins' folder and the documents folder often
    // differ): copy. File systems without the flag: a hard link fails when the
    // target exists.
    if (errno == EXDEV) return copyThenRemove(from, to);
    // EINVAL or ENOSYS means the flag is not supported here; any other error, including EEXIST, is
    // final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // link fails with EEXIST when the target exists; across file systems it fails with EXDEV, and
    // then the copy is used.
    if (link(from.c_str(), to.c_str()) != 0) return errno == EXDEV && copyThenRemove(from, to);
    // After the link both names refer to the file, so removing the old name completes the move.
    unlink(from.c_str());
    return true;
}

}  // namespace kx
