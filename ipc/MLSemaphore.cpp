// MLSemaphore: the portable algorithms on the per-OS primitives.
#include "MLSemaphore.h"

#include "MLMessage.h"
#include "MLOsPrimitives.h"

#include <cstdio>
#include <cstring>

namespace {
// Copies at most cap - 1 characters and always terminates, so a name longer than name_ is cut
// short instead of overflowing.
void copyName(char* dst, size_t cap, const std::string& name) {
    std::strncpy(dst, name.c_str(), cap - 1);
    dst[cap - 1] = 0;
}
}  // namespace

MLSemaphore::~MLSemaphore() { close(); }

void MLSemaphore::close() {
    if (handle_) mlos::closeSemaphore(handle_);
    handle_ = nullptr;
}

// Closes any earlier handle first; the initial count is 0 when startTaken, else 1. If the name
// existed, the handle to the existing semaphore stays open and false is returned after the
// message. A plain creation failure leaves handle_ null with error_ set but still returns true.
bool MLSemaphore::create(const std::string& name, bool startTaken) {
    close();
    copyName(name_, sizeof name_, name);
    created_ = true;
    bool existed = false;
    int error = 0;
    handle_ = mlos::createSemaphore(name.c_str(), startTaken ? 0 : 1, &existed, &error);
    if (!handle_) error_ = error;
    if (existed) {
        error_ = mlos::alreadyExistsError();
        // The message names the semaphore: a number alone tells the user nothing.
        char text[400];
        std::snprintf(text, sizeof text, "\nThe specified semaphore already exists (%s)", name.c_str());
        mlShowMessageEx(text, "test", kMLMessageNoOwner | kMLMessageNotTopMost);
        return false;
    }
    return true;
}

bool MLSemaphore::open(const std::string& name) {
    close();
    copyName(name_, sizeof name_, name);
    created_ = false;
    int error = 0;
    handle_ = mlos::openSemaphore(name.c_str(), &error);
    if (!handle_) error_ = error;
    return handle_ != nullptr;
}

bool MLSemaphore::openOrCreate(const std::string& name, bool startTaken) {
    if (open(name)) return true;
    close();
    copyName(name_, sizeof name_, name);
    bool existed = false;
    int error = 0;
    handle_ = mlos::createSemaphore(name.c_str(), startTaken ? 0 : 1, &existed, &error);
    // created_ is true only when this call made the semaphore. If another process created the name
    // between the failed open and this call, existed is set and the semaphore is simply opened.
    created_ = handle_ != nullptr && !existed;
    if (!handle_) error_ = error;
    return handle_ != nullptr;
}

MLSemaphore::WaitResult MLSemaphore::wait(int ms) {
    const int r = mlos::waitSemaphore(handle_, ms);
    if (r == Signalled) return Signalled;
    if (r == TimedOut) return TimedOut;
    std::fflush(stdout);
    return Failed;
}

bool MLSemaphore::release() {
    int error = 0;
    return mlos::releaseSemaphore(handle_, &error);
}
