// Named shared memory: MLSharedMemory, created by one side and
// opened by the other, and MLSharedBuffer, created-or-opened by either side
// under the machine-wide lock "MLSem423567" (an MLMachineLock: a process that
// ends while it holds the lock gives it back).
//
// Names are plain ASCII in the caller's local namespace; on POSIX they map to
// per-user files as MLObjectNames.h describes, which also states the lifetime
// rule (a name lives while any process holds the object, like Windows).
// Errors are reported by message boxes (MLMessage.h), as each method below says;
// open failures are silent.
#pragma once

#include "MLMachineLock.h"

#include <string>

class MLSharedMemory {
public:
    // Making, opening and closing: [any-thread], while no other thread uses
    // the object; data() and the other accessors: [any-thread].
    MLSharedMemory() = default;
    ~MLSharedMemory();  // close
    MLSharedMemory(const MLSharedMemory&) = delete;
    MLSharedMemory& operator=(const MLSharedMemory&) = delete;

    // [any-thread] Creates a new segment of size bytes, mapped and zero-filled. False (with
    // the "already exists" message, no handle, no view) when the name exists.
    bool create(const std::string& name, int size);
    // [any-thread] Opens an existing segment and maps size bytes; false without a message.
    bool open(const std::string& name, int size);
    // [any-thread] Unmaps and closes; also run by the destructor.
    void close();

    // [any-thread]
    unsigned char* data() const { return view_; }
    int size() const { return size_; }
    bool created() const { return created_; }
    const std::string& name() const { return name_; }
    bool isOpen() const { return mapping_ != nullptr; }

private:
    int size_ = 0;
    void* mapping_ = nullptr;
    bool created_ = false;
    std::string name_;
    unsigned char* view_ = nullptr;
};

class MLSharedBuffer {
public:
    // The name of the machine-wide lock.
    static const char* const kLockName;  // "MLSem423567"
    // How long an open (no initial data) pauses before it takes the lock, to
    // give the peer that creates the segment time to do so: 10 ms. A process
    // that creates both sides itself, one after the other (the fuzz
    // programs), may set 0 before it opens any buffer. [main-thread]
    static void setOpenPauseMs(int ms);

    // [any-thread], never on an audio thread (takes the machine-wide lock).
    // Create-or-open under the lock; when initial is not null, copy size bytes
    // of it into the segment (after the "already exists" message if the name
    // existed).
    MLSharedBuffer(const std::string& name, const void* initial, int size);
    // [any-thread], never on an audio thread: unmap and close under the lock.
    ~MLSharedBuffer();
    MLSharedBuffer(const MLSharedBuffer&) = delete;
    MLSharedBuffer& operator=(const MLSharedBuffer&) = delete;

    // [any-thread]
    unsigned char* data() const { return view_; }
    int size() const { return size_; }

private:
    MLMachineLock lock_;
    void* mapping_ = nullptr;
    unsigned char* view_ = nullptr;
    int size_ = 0;
};
