// Named semaphore with maximum count 1 used as a two-state event
// or as a cross-process lock; every cross-process call is a pair of these.
//
// Windows: CreateSemaphore/OpenSemaphore in the local namespace.
// POSIX: a 32-bit futex word in a named shared segment of fixed layout, which
// works between a 64-bit and a 32-bit process. Names, the per-user namespace
// and the lifetime rule (a name lives while any process holds the semaphore,
// also after SIGKILL of any side) are in MLObjectNames.h.
#pragma once

#include <string>

class MLSemaphore {
public:
    enum WaitResult : int { Signalled = 45, TimedOut = 258, Failed = -1 };
    static const int kForever = -1;

    // Making, opening and closing: [any-thread], while no other thread uses
    // the object. wait() and release(): [any-thread], also the audio threads
    // (no allocation, no lock: one system call at most).
    MLSemaphore() = default;
    ~MLSemaphore();  // closes the handle
    MLSemaphore(const MLSemaphore&) = delete;
    MLSemaphore& operator=(const MLSemaphore&) = delete;

    // [any-thread] Creates the semaphore, count 0 when startTaken, else 1. If the name
    // already exists: message "\nThe specified semaphore already exists (<name>)"
    // (caption "test"; error() is the system's code: 183 on Windows, EEXIST on
    // POSIX), the handle to the existing one stays open, returns false. Also
    // returns true when creation failed outright (the handle is then null,
    // error() tells why, and waits fail).
    bool create(const std::string& name, bool startTaken);
    // [any-thread] Opens an existing semaphore; false without a message.
    bool open(const std::string& name);
    // [any-thread] Opens the semaphore, or creates it (count 0 when startTaken, else 1)
    // when it does not exist; a name that another process creates at the
    // same moment is simply opened. False without a message on failure.
    bool openOrCreate(const std::string& name, bool startTaken);
    // [any-thread] Signalled, TimedOut or Failed; ms -1 waits forever, 0 polls.
    WaitResult wait(int ms);
    // [any-thread] Adds one to the count; false when it is already 1 (the count stays 1).
    bool release();
    // [any-thread] Closes the handle; waits on it fail afterwards.
    void close();

    // [any-thread]
    int error() const { return error_; }
    bool created() const { return created_; }
    bool isValid() const { return handle_ != nullptr; }
    const char* name() const { return name_; }

private:
    bool created_ = false;
    char name_[259] = {0};
    void* handle_ = nullptr;
    int error_ = 0;
};
