// POSIX part of MLPipe: a SOCK_SEQPACKET Unix-domain socket in a folder of the
// current user only, guarded by an flock on "<name>.lock" (see MLPipe.h for
// who creates and who removes the files).
#include "MLPipe.h"

#include "MLLog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace dravik {

struct MLPipe::OsState {
    bool server = false;
    int listenFd = -1;
    int connectionFd = -1;  // server: the connected client
    int clientFd = -1;      // client: the connection to the server
    int lockFd = -1;        // server: holds the exclusive flock while serving
    std::string lockPath;
};

namespace {

const int kErrorNoServer = 2;  // the code Windows reports for a missing pipe
const int kPassingHolderRetryMs = 5;

bool userOnlyFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

void setTimeout(int fd, int option, int ms) {
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Takes the exclusive lock of a pipe name without waiting. The lock file is
// removed by whoever holds the lock when it goes, so a lock taken on a file
// that was meanwhile replaced or removed is taken again. Returns the locked
// descriptor; -2 when another process holds the lock; -1 on failure (*error).
int takeLock(const std::string& lockPath, int* error) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            *error = errno;
            return -1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) return -2;
            *error = e;
            return -1;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(lockPath.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            if (held.st_uid != geteuid()) {
                ::close(fd);
                *error = EACCES;
                return -1;
            }
            return fd;
        }
        ::close(fd);
    }
    *error = EAGAIN;
    return -1;
}

// Takes the lock of a name for a server. Others than servers hold it for a
// moment only (removeIfStale): a lock that stays taken for
// kPassingHolderWaitMs is a server's (-2).
int takeServerLock(const std::string& lockPath, int* error) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(MLPipe::kPassingHolderWaitMs);
    for (;;) {
        const int fd = takeLock(lockPath, error);
        if (fd != -2 || std::chrono::steady_clock::now() >= end) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPassingHolderRetryMs));
    }
}

// Removes the files of a pipe whose server is gone (its lock is free).
void removeIfStale(const std::string& socketPath) {
    const std::string lockPath = socketPath + ".lock";
    int error = 0;
    const int fd = takeLock(lockPath, &error);
    if (fd < 0) return;
    unlink(socketPath.c_str());
    unlink(lockPath.c_str());
    ::close(fd);
}

// Removes the files of every pipe of the folder whose server is gone.
void sweepFolder(const std::string& folder, const std::string& except) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const std::string suffix = ".lock";
    while (struct dirent* e = readdir(dir)) {
        const std::string file = e->d_name;
        if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string socketPath = folder + "/" + file.substr(0, file.size() - suffix.size());
        if (socketPath != except) removeIfStale(socketPath);
    }
    closedir(dir);
}

bool fillAddress(const std::string& path, struct sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

std::string MLPipe::pipeFolder() {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && userOnlyFolder(runtime)) {
        folder = std::string(runtime) + "/kestrix";
    } else {
        folder = "/tmp/kestrix-" + std::to_string(static_cast<unsigned>(geteuid()));
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    return userOnlyFolder(folder) ? folder : std::string();
}

std::string MLPipe::osPath(const std::string& name) {
    // A name is one file of the folder: no separators, no way out of it.
    std::string file = name;
    for (char& c : file)
        if (c == '/' || c == 0) c = '_';
    if (file.empty() || file == "." || file == "..") file = "_" + file;
    const std::string folder = pipeFolder();
    return folder.empty() ? std::string() : folder + "/" + file;
}

MLPipe::OsResult MLPipe::osCreateServer() {
    struct sockaddr_un address;
    if (path_.empty() || !fillAddress(path_, &address)) {
        error_ = path_.empty() ? EACCES : ENAMETOOLONG;
        return OsResult::Failed;
    }
    OsState* s = new OsState;
    s->server = true;
    s->lockPath = path_ + ".lock";
    s->lockFd = takeServerLock(s->lockPath, &error_);
    if (s->lockFd < 0) {
        const bool taken = s->lockFd == -2;
        delete s;
        return taken ? OsResult::Exists : OsResult::Failed;
    }
    // This process holds the name now: a socket file still there was left by
    // a server that is gone, and is replaced.
    unlink(path_.c_str());
    const std::string folder = path_.substr(0, path_.rfind('/'));
    sweepFolder(folder, path_);
    s->listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s->listenFd < 0 || bind(s->listenFd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path_.c_str(), 0600) != 0 || listen(s->listenFd, 64) != 0) {
        error_ = errno;
        if (s->listenFd >= 0) ::close(s->listenFd);
        unlink(path_.c_str());
        unlink(s->lockPath.c_str());
        ::close(s->lockFd);
        delete s;
        return OsResult::Failed;
    }
    os_ = s;
    return OsResult::Ok;
}

MLPipe::OsResult MLPipe::osOpenClient(bool mayWait) {
    struct sockaddr_un address;
    if (path_.empty() || !fillAddress(path_, &address)) {
        error_ = kErrorNoServer;
        return OsResult::Failed;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (mayWait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) {
        error_ = errno;
        return OsResult::Failed;
    }
    // A full backlog makes connect wait: at most the busy wait.
    if (mayWait) setTimeout(fd, SO_SNDTIMEO, kBusyWaitMs);
    int rc;
    while ((rc = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EAGAIN || e == EINPROGRESS) {
            error_ = e;
            return OsResult::Busy;
        }
        if (e == ECONNREFUSED) removeIfStale(path_);
        error_ = (e == ENOENT || e == ECONNREFUSED) ? kErrorNoServer : e;
        return OsResult::Failed;
    }
    OsState* s = new OsState;
    s->clientFd = fd;
    os_ = s;
    return OsResult::Ok;
}

bool MLPipe::osWaitWhileBusy() {
    // connect has already waited the busy wait.
    return false;
}

bool MLPipe::osWrite(const void* bytes, int count) {
    if (!os_ || os_->clientFd < 0 || count < 0) {
        error_ = EBADF;
        return false;
    }
    ssize_t n;
    while ((n = send(os_->clientFd, bytes, static_cast<size_t>(count), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n == count) return true;
    error_ = n < 0 ? errno : EIO;
    return false;
}

bool MLPipe::waitForClient() {
    if (!os_ || os_->listenFd < 0) {
        error_ = EBADF;
        return false;
    }
    for (;;) {
        const int fd = accept4(os_->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            error_ = errno;
            return false;
        }
        struct ucred peer;
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
            mlDiagnostic("Refused a client of another user on %s\n", path_.c_str());
            std::fflush(stdout);
            ::close(fd);
            continue;
        }
        // A client that connects and never writes must not hold the server.
        setTimeout(fd, SO_RCVTIMEO, kMessageWaitMs);
        os_->connectionFd = fd;
        return true;
    }
}

bool MLPipe::takeWaitingClient() {
    if (!os_ || os_->listenFd < 0) return false;
    struct pollfd p = {os_->listenFd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    // This thread alone accepts: a client that is waiting now is taken at once.
    return rc == 1 && (p.revents & POLLIN) != 0 && waitForClient();
}

void MLPipe::refuseNewClients() {
    // Connecting goes by the socket's file name: without it a client finds no
    // server. The lock stays held (and the lock file) until close.
    if (os_ && os_->server && os_->listenFd >= 0) unlink(path_.c_str());
}

bool MLPipe::read(void* buffer, int capacity, int* count, bool* truncated) {
    *count = 0;
    if (truncated) *truncated = false;
    if (!os_ || os_->connectionFd < 0 || capacity < 0) {
        error_ = EBADF;
        return false;
    }
    ssize_t n;
    // MSG_TRUNC: the result is the message's real length.
    while ((n = recv(os_->connectionFd, buffer, static_cast<size_t>(capacity), MSG_TRUNC)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        error_ = errno;
        return false;
    }
    *count = n > capacity ? capacity : static_cast<int>(n);
    if (truncated) *truncated = n > capacity;
    return true;
}

void MLPipe::osDisconnect() {
    if (os_->connectionFd >= 0) ::close(os_->connectionFd);
    os_->connectionFd = -1;
}

void MLPipe::osClose() {
    OsState* s = os_;
    os_ = nullptr;
    if (s->clientFd >= 0) ::close(s->clientFd);
    if (s->server) {
        if (s->listenFd >= 0) ::close(s->listenFd);
        // Removed while this process still holds the lock.
        unlink(path_.c_str());
        unlink(s->lockPath.c_str());
        if (s->lockFd >= 0) ::close(s->lockFd);
    }
    delete s;
}

}  // namespace dravik
