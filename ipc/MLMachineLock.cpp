// MLMachineLock: the portable front of the per-OS machine locks.
#include "MLMachineLock.h"

#include "MLOsPrimitives.h"

MLMachineLock::~MLMachineLock() { close(); }

bool MLMachineLock::openOrCreate(const std::string& name) {
    close();
    int error = 0;
    handle_ = mlos::openOrCreateLock(name.c_str(), &error);
    return handle_ != nullptr;
}

// Maps mlos::waitLock's raw result onto the enum by its values (45 Taken, 258 TimedOut); any other
// code, or no handle at all, gives Failed.
MLMachineLock::WaitResult MLMachineLock::wait(int ms) {
    if (!handle_) return Failed;
    const int r = mlos::waitLock(handle_, ms);
    if (r == Taken) return Taken;
    if (r == TimedOut) return TimedOut;
    return Failed;
}

bool MLMachineLock::release() {
    int error = 0;
    return handle_ != nullptr && mlos::releaseLock(handle_, &error);
}

// Only closes the handle and never releases a held lock; nulling handle_ makes a second call
// harmless.
void MLMachineLock::close() {
    if (handle_) mlos::closeLock(handle_);
    handle_ = nullptr;
}
