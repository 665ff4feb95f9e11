// MLApp: the queue, its processing and stop, as the tarrow uses them; the
// window or loop is per OS (MLApp_win32.cpp, MLApp_posix.cpp).
#include "MLApp.h"

#include "MLLog.h"
#include "MLProcess.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
// The last MLApp constructed; the destructor clears it only while it still points at the object
// being destroyed, so destroying an older instance leaves a newer one registered.
MLApp* gInstance = nullptr;
}

MLApp::MLApp() {
    // A zero code marks a free slot, and processQueue stops at the first one, so a pair queued
    // with code 0 is never delivered.
    std::memset(codes_, 0, sizeof codes_);
    std::memset(arguments_, 0, sizeof arguments_);
    // The constructing thread becomes the main thread: run refuses other threads, and processQueue
    // and stop warn when called from them.
    mainThreadId_ = mlCurrentThreadId();
    osCreate();
    gInstance = this;
}

MLApp::~MLApp() {
    osDestroy();
    if (gInstance == this) gInstance = nullptr;
}

MLApp* MLApp::instance() { return gInstance; }

bool MLApp::isMainThread() const { return mlCurrentThreadId() == mainThreadId_; }

bool MLApp::enqueue(int code, void* argument) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The scan takes the lowest free slot. A pair queued from inside onMainThreadMessage can land
    // in a slot this pass already cleared, and it then waits for the next processQueue.
    for (int i = 0; i < kQueueSize; ++i) {
        if (codes_[i] == 0) {
            codes_[i] = code;
            arguments_[i] = argument;
            return true;
        }
    }
    return false;  // all 512 slots taken: the pair is dropped
}

int MLApp::postToMainThread(int code, void* argument) {
    // The result of enqueue is ignored: a dropped pair still wakes the main thread and still
    // returns 1.
    enqueue(code, argument);
    osPost();
    return 1;
}

bool MLApp::postToMainThreadWithin(int code, void* argument, int timeoutMs) {
    std::unique_lock<std::recursive_mutex> g(lock_, std::defer_lock);
    // Tries the lock every 10 ms. With timeoutMs 25 the attempts come at 0, 10, 20 and 30 ms, and
    // the call gives up after the fourth. With 0 there is one attempt only.
    for (int waited = 0; !g.try_lock(); waited += 10) {
        if (waited >= timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!enqueue(code, argument)) return false;
    // The queue is released before the wake-up is posted.
    g.unlock();
    osPost();
    return true;
}

int MLApp::sendToMainThread(int code, void* argument) {
    enqueue(code, argument);
    osSend();
    return 1;
}

bool MLApp::postQuit() { return osPostQuit(); }

void MLApp::processQueue() {
    if (!isMainThread()) {
        mlDiagnostic("\nWARNING! message is not being processed in the main thread!!!");
        std::fflush(stdout);
    }
    // The lock is held across every handler call, which is why a thread blocked on lock_ waits for
    // as long as a handler runs.
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (int i = 0; i < kQueueSize; ++i) {
        if (codes_[i] == 0) break;
        onMainThreadMessage(codes_[i], arguments_[i]);
        // A slot is freed only after its handler returns.
        codes_[i] = 0;
    }
}

int MLApp::run() {
    if (!isMainThread() || running_) return 0;
    running_ = true;
    osLoop();  // sets the shutdown priority, calls onStart, loops
    return 0;
}

int MLApp::stop() {
    std::unique_lock<std::recursive_mutex> g(lock_, std::defer_lock);
    // On the main thread the queue lock is not taken.
    if (!isMainThread()) {
        mlDiagnostic("\nWARNING! loop is not being stopped from the main thread!!!");
        std::fflush(stdout);
        g.lock();
    }
    if (running_) {
        onStop();
        const bool posted = osPostQuit();
        // running_ becomes false even when the quit message could not be posted, and a later stop
        // then reports not running.
        running_ = false;
        return posted ? 1 : 0;
    }
    mlDiagnostic("\nError! MLApp is not running!");
    return 0;
}
