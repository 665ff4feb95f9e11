// Win32 part of MLPipe: a named pipe in message mode, its first instance
// guarded by the named mutex "MLPipeOwner<name>". The server's end is
// overlapped: it waits for a client without limit, for a client's message
// at most kMessageWaitMs.
#include "MLPipe.h"

#include <windows.h>

namespace dravik {

struct MLPipe::OsState {
    bool server = false;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE owner = nullptr;  // server: the mutex that makes it the first instance
    HANDLE done = nullptr;   // server: the event of its overlapped calls
};

namespace {
const char kPipePrefix[] = "\\\\.\\pipe\\";

// Waits for an overlapped call that is pending: at most ms (INFINITE without
// limit); one not done by then is cancelled. Returns the call's result:
// ERROR_SUCCESS, its error, or WAIT_TIMEOUT when it was cancelled. *bytes is
// what it transferred.
DWORD finishPending(HANDLE pipe, OVERLAPPED* ov, DWORD ms, DWORD* bytes) {
    const bool done = WaitForSingleObject(ov->hEvent, ms) == WAIT_OBJECT_0;
    if (!done) CancelIo(pipe);
    // Ends at once now: done, or cancelled (or done just before the cancel).
    if (GetOverlappedResult(pipe, ov, bytes, TRUE)) return ERROR_SUCCESS;
    const DWORD e = GetLastError();
    return e == ERROR_OPERATION_ABORTED ? static_cast<DWORD>(WAIT_TIMEOUT) : e;
}

// Starts an overlapped read and finishes it within ms. Returns the result as
// finishPending does (ERROR_MORE_DATA: the message goes on).
DWORD readWithin(HANDLE pipe, HANDLE event, void* buffer, DWORD capacity, DWORD ms, DWORD* bytes) {
    OVERLAPPED ov = {};
    ov.hEvent = event;
    ResetEvent(event);
    *bytes = 0;
    if (ReadFile(pipe, buffer, capacity, nullptr, &ov)) {
        GetOverlappedResult(pipe, &ov, bytes, FALSE);
        return ERROR_SUCCESS;
    }
    const DWORD e = GetLastError();
    if (e == ERROR_MORE_DATA) {
        GetOverlappedResult(pipe, &ov, bytes, FALSE);
        return e;
    }
    return e == ERROR_IO_PENDING ? finishPending(pipe, &ov, ms, bytes) : e;
}

// Whether a pipe of this path exists already, whoever made it.
bool pipeExists(const std::string& path) {
    if (WaitNamedPipeA(path.c_str(), 1)) return true;
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}
}  // namespace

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
    // Another program's pipe of the name (no owner mutex) keeps the name:
    // Windows refuses the first-instance flag then, Wine does not.
    if (pipeExists(path_)) {
        CloseHandle(owner);
        return OsResult::Exists;
    }
    HANDLE pipe = CreateNamedPipeA(path_.c_str(),
                                   PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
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
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!done) {
        error_ = static_cast<int>(GetLastError());
        CloseHandle(pipe);
        CloseHandle(owner);
        return OsResult::Failed;
    }
    os_ = new OsState;
    os_->server = true;
    os_->pipe = pipe;
    os_->owner = owner;
    os_->done = done;
    return OsResult::Ok;
}

MLPipe::OsResult MLPipe::osOpenClient(bool) {
    // Identification only: the server may tell who wrote, not act as the writer.
    HANDLE pipe = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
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

namespace {
// Connects the server's end to a client: waits without limit (INFINITE) or
// not at all (0). True when a client is connected.
bool connectClient(HANDLE pipe, HANDLE done, DWORD ms, int* error) {
    OVERLAPPED ov = {};
    ov.hEvent = done;
    ResetEvent(done);
    // A client may have connected before this call (ERROR_PIPE_CONNECTED),
    // or connected, written its one message and closed already
    // (ERROR_NO_DATA): its message is still there to read either way.
    if (ConnectNamedPipe(pipe, &ov)) return true;
    DWORD e = GetLastError();
    if (e == ERROR_PIPE_CONNECTED || e == ERROR_NO_DATA) return true;
    if (e == ERROR_IO_PENDING) {
        DWORD bytes = 0;
        e = finishPending(pipe, &ov, ms, &bytes);
        if (e == ERROR_SUCCESS) return true;
    }
    *error = static_cast<int>(e);
    return false;
}
}  // namespace

bool MLPipe::waitForClient() {
    if (!os_ || !os_->server) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    return connectClient(os_->pipe, os_->done, INFINITE, &error_);
}

bool MLPipe::takeWaitingClient() {
    if (!os_ || !os_->server) return false;
    int error = 0;
    return connectClient(os_->pipe, os_->done, 0, &error);
}

void MLPipe::refuseNewClients() {
    // After the server's first wait a client connects only while the server
    // waits for one: between reads nobody new gets in.
}

bool MLPipe::read(void* buffer, int capacity, int* count, bool* truncated) {
    *count = 0;
    if (truncated) *truncated = false;
    if (!os_ || !os_->server || capacity < 0) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    DWORD n = 0;
    const DWORD e = readWithin(os_->pipe, os_->done, buffer, static_cast<DWORD>(capacity),
                               static_cast<DWORD>(kMessageWaitMs), &n);
    if (e == ERROR_SUCCESS) {
        *count = static_cast<int>(n);
        return true;
    }
    if (e != ERROR_MORE_DATA) {
        error_ = static_cast<int>(e);
        return false;
    }
    // Longer than the buffer: keep the first part, discard the rest (it is in
    // the pipe already).
    *count = static_cast<int>(n);
    if (truncated) *truncated = true;
    char rest[256];
    DWORD m = 0;
    while (readWithin(os_->pipe, os_->done, rest, sizeof rest, static_cast<DWORD>(kMessageWaitMs), &m) == ERROR_MORE_DATA) {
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
    if (s->done) CloseHandle(s->done);
    delete s;
}

}  // namespace dravik
