// Ends the tarrow once it serves no link or its host process is gone.
//
// Started, once per process, when the last live link is deleted. Every 5 s,
// under the live-link lock and the machine-wide lock "tarrowOP32", it checks
// whether any link is left and whether the host process it watches still
// runs; when not, it clears the application's busy mark and stops its loop.
#pragma once

#include "MLThread.h"

#include <cstdint>

class ExitThread : public MLThread {
public:
    // [main-thread] Starts the one exit thread of the process, watching hostProcessId.
    static void startOnce(std::int32_t hostProcessId);

    void run() override;

private:
    explicit ExitThread(std::int32_t hostProcessId) : hostProcessId_(hostProcessId) {}
    std::int32_t hostProcessId_;
};
