#include "TarrowWatchdogThread.h"

#include "LinkNames.h"

using namespace kx;

void TarrowWatchdogThread::run() {
    MLSemaphore& beat = effect_.link().semaphore(kSemHeartbeat);
    MLSemaphore& answer = effect_.link().semaphore(kSemHeartbeatAnswer);
    int misses = 0;
    for (;;) {
        beat.release();
        const int result = answer.wait(kAnswerTimeoutMs);
        if (stop_) return;
        // A tarrow that answers may still have its main thread stuck in the
        // plug-in (its heartbeat runs on a thread of its own).
        if (effect_.endIfStuck()) return;
        if (result == MLSemaphore::Signalled) {
            misses = 0;
            // The audio thread does not write the log: its late blocks are written here.
            effect_.reportLateBlocks();
            continue;
        }
        if (++misses < kMissesToGiveUp) continue;
        effect_.tarrowLost("the tarrow missed two heartbeats (20 s without an answer)");
        effect_.reportBrokenLink();
        return;
    }
}
