// Serves the bridged plug-in's host callbacks in the engine: waits for the
// tarrow's request on semaphore 2, calls the real host and answers on 3.
#pragma once

#include "MLThread.h"

#include <atomic>

class BridgedEffect;

class HostCallbackThread : public MLThread {
public:
    explicit HostCallbackThread(BridgedEffect& effect) : effect_(effect) {}
    void run() override;
    // [any-thread] Ends run() at its next wake-up; the owner then releases semaphore 2.
    void requestStop() { stop_ = true; }
    // [any-thread] Whether the thread is serving a request now (it may be
    // inside the host). Once the effect is closing no new request reaches the
    // host: BridgedEffect::closing() is read after this is set, and the
    // closing effect sets its flag before it reads this one, so one of the two
    // sees the other.
    bool serving() const { return serving_.load(); }

private:
    BridgedEffect& effect_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> serving_{false};
};
