// Watches the host process of the tarrow's links once a second. When the host
// is gone, no engine will ever send its links' end requests: the main thread
// is asked to end every live link (code kCodeHostGone), after which the last
// link's EPT ends the process. The links' heartbeat notices a dead host too,
// but only with crash detection on; without it nothing else would, and the
// tarrow would live on for good. When the main thread does not end the
// links within kStuckMainThreadMs (it is stuck in a plug-in), the process
// gives up its named objects and ends at once.
#pragma once

#include "MLThread.h"

#include <cstdint>

class HostDeathWatch : public MLThread {
public:
    static constexpr int kCheckIntervalMs = 1000;
    static constexpr int kStuckMainThreadMs = 10000;

    // [main-thread] Starts the one watch of the process; later calls do nothing.
    static void startOnce(std::int32_t hostProcessId);

    void run() override;

private:
    explicit HostDeathWatch(std::int32_t hostProcessId) : hostProcessId_(hostProcessId) {}
    std::int32_t hostProcessId_;
};

// [any-thread] The host is gone and the main thread cannot end the links:
// the process's named objects are given up and the process ends, at once.
[[noreturn]] void endWithStuckMainThread(unsigned hostProcessId);
