// MLSharedMemory and MLSharedBuffer: the portable algorithms with their
// messages, on the per-OS primitives of MLOsPrimitives.h.
#include "MLSharedMemory.h"

#include "MLMessage.h"
#include "MLOsPrimitives.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
// All shared-memory message boxes: no owner window, OK button.
void show(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed 1024-byte buffer; vsnprintf cuts longer text short instead of overflowing.
void show(const char* caption, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    mlShowMessageEx(text, caption, kMLMessageNoOwner | kMLMessageNotTopMost);
}
}  // namespace

MLSharedMemory::~MLSharedMemory() { close(); }

// size_, name_ and created_ are set before anything can fail, so close() later unmaps with the
// requested size. An existing name is closed again at once, so this call never attaches to another
// side's segment. A fresh segment is zero-filled, so an opener reads zeros until it is written.
bool MLSharedMemory::create(const std::string& name, int size) {
    size_ = size;
    name_ = name;
    created_ = true;
    bool existed = false;
    int error = 0;
    mapping_ = mlos::createMapping(name.c_str(), size, &existed, &error);
    if (mapping_ && existed) {
        show("MLSharedMemory", "This buffer already exists (%s) - please report this", name.c_str());
        int ignored = 0;
        mlos::closeMapping(mapping_, &ignored);
        mapping_ = nullptr;
        return false;
    }
    if (!mapping_) {
        show("Kestrix", "CreateFileMapping(..) - error %d", error);
        return false;
    }
    view_ = static_cast<unsigned char*>(mlos::mapView(mapping_, size, &error));
    if (!view_) {
        show("Kestrix", "MapViewOfFile(..) - error %d", error);
        int ignored = 0;
        mlos::closeMapping(mapping_, &ignored);
        mapping_ = nullptr;
        return false;
    }
    std::memset(view_, 0, static_cast<size_t>(size));
    return true;
}

// Unlike create(), reports nothing. A mapping that opens but cannot be mapped is closed again, so
// isOpen() is false on any failure.
bool MLSharedMemory::open(const std::string& name, int size) {
    size_ = size;
    name_ = name;
    created_ = false;
    int error = 0;
    mapping_ = mlos::openMapping(name.c_str(), &error);
    if (!mapping_) return false;
    view_ = static_cast<unsigned char*>(mlos::mapView(mapping_, size, &error));
    if (!view_) {
        int ignored = 0;
        mlos::closeMapping(mapping_, &ignored);
        mapping_ = nullptr;
        return false;
    }
    return true;
}

// Unmaps the view before closing the mapping it belongs to. Failures only raise a warning box;
// both pointers are cleared regardless, so a second call does nothing.
void MLSharedMemory::close() {
    int error = 0;
    if (view_ && !mlos::unmapView(mapping_, view_, size_, &error)) show("warning", "shm u - error %d", error);
    if (mapping_ && !mlos::closeMapping(mapping_, &error)) show("warning", "shm CloseHandle - error %d", error);
    view_ = nullptr;
    mapping_ = nullptr;
}

const char* const MLSharedBuffer::kLockName = "MLSem423567";

namespace {
std::atomic<int> gOpenPauseMs{10};
}  // namespace

// Negative values are stored as 0, e.g. setOpenPauseMs(-5) turns the pause off. Being atomic, it
// can be read by any thread in the constructor.
void MLSharedBuffer::setOpenPauseMs(int ms) { gOpenPauseMs.store(ms < 0 ? 0 : ms); }

MLSharedBuffer::MLSharedBuffer(const std::string& name, const void* initial, int size) : size_(size) {
    lock_.openOrCreate(kLockName);
    const int pauseMs = gOpenPauseMs.load();
    // Only an opener (initial null) pauses, giving the creating peer a chance to make and fill the
    // segment first.
    if (!initial && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    // A lock held for 20 s belongs to a stuck process: go on without it, and
    // give back only a lock that was taken.
    const bool held = lock_.wait(20000) == MLMachineLock::Taken;

    int error = 0;
    bool existed = false;
    // createMapping serves both roles: if the name exists, the existing segment is mapped. With
    // initial data, the existing content is overwritten after the message; without it, the content
    // is left as found.
    mapping_ = mlos::createMapping(name.c_str(), size, &existed, &error);
    if (initial && mapping_ && existed)
        show("MLSharedMemory", "This buffer already exists (%s) - please report this", name.c_str());
    if (!mapping_) show("Kestrix", "CreateFileMapping(..) - error %d", error);
    if (mapping_) {
        view_ = static_cast<unsigned char*>(mlos::mapView(mapping_, size, &error));
        if (!view_) show("Kestrix", "MapViewOfFile(..) - error %d", error);
    }
    if (initial && view_) std::memcpy(view_, initial, static_cast<size_t>(size));
    if (held) lock_.release();
}

// Unmaps and closes under the same lock as the constructor, so a peer's create-or-open cannot
// interleave with the teardown. The lock handle itself is closed last.
MLSharedBuffer::~MLSharedBuffer() {
    const bool held = lock_.wait(20000) == MLMachineLock::Taken;
    int error = 0;
    if (view_ && !mlos::unmapView(mapping_, view_, size_, &error)) show("warning", "shm u - error %d", error);
    if (mapping_ && !mlos::closeMapping(mapping_, &error)) show("warning", "shm CloseHandle - error %d", error);
    view_ = nullptr;
    mapping_ = nullptr;
    if (held) lock_.release();
    lock_.close();
}
