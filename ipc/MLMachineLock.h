// A named machine-wide lock, for the short sections that processes of all
// hosts take in turn (making and closing segments, writing share requests,
// a tarrow's exit check).
//
// Unlike a semaphore used as a lock, it is given back by the system when the
// process that holds it ends in any way: a host killed or a plug-in crashing
// while one of its threads holds the lock costs the next waiter nothing. A
// holder that lives but is stuck (stopped, hung) keeps it, so every wait is
// bounded by its caller.
//
// Lifetime: whoever needs the lock opens it, or creates it when it does not
// exist (openOrCreate); nobody owns the name. It lives while any process has
// it open (on POSIX, the rule of MLObjectNames.h: a file of kind "l").
// Threads: take and give back on the same thread (Windows mutexes belong to
// the thread that took them). Not recursive.
#pragma once

#include <string>

class MLMachineLock {
public:
    enum WaitResult : int { Taken = 45, TimedOut = 258, Failed = -1 };

    MLMachineLock() = default;
    ~MLMachineLock();  // closes the handle; a held lock is not given back by it
    MLMachineLock(const MLMachineLock&) = delete;
    MLMachineLock& operator=(const MLMachineLock&) = delete;

    // Opens the lock, or creates it (free) when it does not exist. False
    // without a message on failure (then every wait fails).
    bool openOrCreate(const std::string& name);
    // Taken (also from a holder that ended without giving it back), TimedOut
    // or Failed; ms -1 waits forever, 0 polls.
    WaitResult wait(int ms);
    // Gives back the lock that this thread took; false when it holds none.
    bool release();
    void close();

    bool isValid() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};
