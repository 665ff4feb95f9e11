// Detaches the tarrow from any console 5 s after the first plug-in of the
// process loaded (plug-ins that want a console get one while they load; the
// later links of a shared tarrow find it released already).
#pragma once

#include "MLThread.h"

class ConsoleReleaseThread : public MLThread {
public:
    static constexpr int kDelayMs = 5000;

    // [main-thread] Starts the one thread of the process; later calls do nothing.
    static void startOnce();

    void run() override;

private:
    ConsoleReleaseThread() = default;
};
