// Win32 part of MLPipe: a named pipe in message mode, its first instance
// guarded by the named mutex "MLPipeOwner<name>".
#include "MLPipe.h"

#include <windows.h>

namespace dravik {

struct MLPipe::OsState {
    bool server = false;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE owner = nullptr;  // server: the mutex that makes it the first instance
};

namespace {
const char kPipePrefix[] = "\\\\.\\pipe\\";
}

std::string MLPipe::pipeFolder() { return std::string(); }

std::string MLPipe::osPath(const std::string& name) { return kPipePrefix + name; }

MLPipe::OsResult MLPipe::osCreateServer() {
    std::string ownerName = "MLPipeOwner" + path_.substr(sizeof kPipePrefix - 1);
    for (char& c : ownerName)
        if (c == '\\') c = '_';
    HANDLE owner = CreateMutexA(nullptr, FALSE, ownerName.c_str());
    if (!owner) {
        error_ = static_cast<int>(GetLastError());
        return OsResult::Failed;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(owner);
        return OsResult::Exists;
    }
    HANDLE pipe = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize,
                                   static_cast<DWORD>(kBusyWaitMs), nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        CloseHandle(owner);
        // The first-instance flag reports an existing pipe as access denied.
        if (e == ERROR_ACCESS_DENIED || e == ERROR_ALREADY_EXISTS || e == ERROR_PIPE_BUSY) return OsResult::Exists;
        error_ = static_cast<int>(e);
        return OsResult::Failed;
    }
    os_ = new OsState;
    os_->server = true;
    os_->pipe = pipe;
    os_->owner = owner;
    return OsResult::Ok;
}

MLPipe::OsResult MLPipe::osOpenClient(bool) {
    HANDLE pipe = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        error_ = static_cast<int>(e);
        return e == ERROR_PIPE_BUSY ? OsResult::Busy : OsResult::Failed;
    }
    os_ = new OsState;
    os_->pipe = pipe;
    return OsResult::Ok;
}

bool MLPipe::osWaitWhileBusy() { return WaitNamedPipeA(path_.c_str(), NMPWAIT_USE_DEFAULT_WAIT) != 0; }

bool MLPipe::osWrite(const void* bytes, int count) {
    DWORD written = 0;
    if (!os_ || count < 0) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    if (!WriteFile(os_->pipe, bytes, static_cast<DWORD>(count), &written, nullptr)) {
        error_ = static_cast<int>(GetLastError());
        return false;
    }
    if (written != static_cast<DWORD>(count)) {
        error_ = ERROR_WRITE_FAULT;
        return false;
    }
    return true;
}

bool MLPipe::waitForClient() {
    if (!os_ || !os_->server) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    // A client may have connected before this call (ERROR_PIPE_CONNECTED),
    // or connected, written its one message and closed already
    // (ERROR_NO_DATA): its message is still there to read either way.
    if (ConnectNamedPipe(os_->pipe, nullptr)) return true;
    const DWORD e = GetLastError();
    if (e == ERROR_PIPE_CONNECTED || e == ERROR_NO_DATA) return true;
    SetLastError(e);
    error_ = static_cast<int>(GetLastError());
    return false;
}

bool MLPipe::read(void* buffer, int capacity, int* count, bool* truncated) {
    *count = 0;
    if (truncated) *truncated = false;
    if (!os_ || capacity < 0) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    DWORD n = 0;
    if (ReadFile(os_->pipe, buffer, static_cast<DWORD>(capacity), &n, nullptr)) {
        *count = static_cast<int>(n);
        return true;
    }
    DWORD e = GetLastError();
    if (e != ERROR_MORE_DATA) {
        error_ = static_cast<int>(e);
        return false;
    }
    // Longer than the buffer: keep the first part, discard the rest.
    *count = static_cast<int>(n);
    if (truncated) *truncated = true;
    char rest[256];
    for (;;) {
        DWORD m = 0;
        if (ReadFile(os_->pipe, rest, sizeof rest, &m, nullptr) || GetLastError() != ERROR_MORE_DATA) break;
    }
    return true;
}

void MLPipe::osDisconnect() {
    if (os_->server) DisconnectNamedPipe(os_->pipe);
}

void MLPipe::osClose() {
    OsState* s = os_;
    os_ = nullptr;
    if (s->pipe != INVALID_HANDLE_VALUE) CloseHandle(s->pipe);
    if (s->owner) CloseHandle(s->owner);
    delete s;
}

}  // namespace dravik
