// EPT: the one way a tarrow decides to end, shared or not.
//
// Started, once per process, when the last live link is deleted; it watches
// the host process that link belonged to. Every 5 s (the first time at once
// when that link's plug-in failed to load: nothing is left to wait for),
// under the live-link lock and the machine-wide lock "tarrowOP32", it checks
// whether any link is left and whether the host process still runs. When
// not, it stops taking share requests first: under the engines' lock
// "tarrowOP64" it stops the share pipe's listener (every engine that already
// wrote its request is served before that, later ones find no pipe and launch
// their own tarrow). A link that joined meanwhile keeps the process running
// (without sharing) until it goes too, and so does a listener that did not
// stop in time (it is still handing a request on): the next check waits for
// it again. Then it clears the application's busy mark and stops its loop.
#pragma once

#include "MLThread.h"

#include <cstdint>

class EPT : public MLThread {
public:
    static constexpr int kCheckIntervalMs = 5000;

    // [main-thread] Starts the one EPT of the process, watching hostProcessId;
    // its first check comes after firstCheckMs, the others kCheckIntervalMs apart.
    static void startOnce(std::int32_t hostProcessId, int firstCheckMs = kCheckIntervalMs);

    void run() override;

private:
    EPT(std::int32_t hostProcessId, int firstCheckMs) : hostProcessId_(hostProcessId), firstCheckMs_(firstCheckMs) {}
    bool linksLeft() const;
    std::int32_t hostProcessId_;
    int firstCheckMs_;
};
