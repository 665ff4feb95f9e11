/*
 * Polls the effect every 50 ms until stopped or no restart will follow.
 */
#include "TarrowRestartThread.h"

#include <chrono>
#include <thread>

void TarrowRestartThread::run() {
    while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCheckIntervalMs));
        if (stop_ || !effect_.restartIfEnded()) return;
    }
}
