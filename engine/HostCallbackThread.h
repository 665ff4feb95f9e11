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

private:
    BridgedEffect& effect_;
    std::atomic<bool> stop_{false};
};
