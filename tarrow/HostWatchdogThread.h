// The tarrow's half of the heartbeat, the [heartbeat-thread]: answers the engine's beat (semaphore
// 13) on 12 every 5 s. When a beat fails to come and the host process is
// gone, it asks the main thread to end the link, once. It never deletes
// anything itself; only when the main thread does not end the link within
// 10 s (a plug-in hangs on it) does it end the process.
#pragma once

#include "MLThread.h"

#include <atomic>

class LinkContext;

class HostWatchdogThread : public MLThread {
public:
    static const int kFirstBeatTimeoutMs = 60000;
    static const int kBeatIntervalMs = 5000;
    static const int kBeatTimeoutMs = 10000;
    // How long the main thread may take to end the link of a dead host.
    static const int kStuckTeardownMs = 10000;

    explicit HostWatchdogThread(LinkContext& link) : link_(link) {}
    void run() override;
    // [main-thread] Ends run() soon; the owner then releases semaphore 13 and joins.
    void requestStop() { stop_ = true; }

private:
    LinkContext& link_;
    std::atomic<bool> stop_{false};
};
