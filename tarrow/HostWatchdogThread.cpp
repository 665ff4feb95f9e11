#include "HostWatchdogThread.h"

#include "HostDeathWatch.h"
#include "LinkContext.h"
#include "LinkNames.h"
#include "MLApp.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "TarrowCodes.h"

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace kx;

void HostWatchdogThread::run() {
    mlSetThreadLink(link_.linkName().c_str());
    MLSemaphore& beat = link_.semaphore(kSemHeartbeat);
    MLSemaphore& answer = link_.semaphore(kSemHeartbeatAnswer);
    const MLProcessId host = static_cast<MLProcessId>(link_.block().get(block::HostProcessId));
    bool reported = false;
    beat.wait(kFirstBeatTimeoutMs);
    while (!stop_) {
        // The pause between beats, in slices, so that a teardown need not wait for it.
        for (int slept = 0; slept < kBeatIntervalMs && !stop_; slept += 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (stop_) return;
        answer.release();
        if (beat.wait(kBeatTimeoutMs) == MLSemaphore::Signalled || stop_ || reported) continue;
        if (!mlProcessAlive(host)) {
            reported = true;
            mlLogf(link_.linkName().c_str(), "the host process %u is gone: the link ends", static_cast<unsigned>(host));
            MLApp* app = MLApp::instance();
            if (app && !app->postToMainThreadWithin(kCodeEndLink, link_.owner(), kStuckTeardownMs))
                endWithStuckMainThread(static_cast<unsigned>(host));
            // The teardown stops this thread. A main thread stuck in the plug-in
            // never gets to it, and nothing else would end this process.
            for (int waited = 0; waited < kStuckTeardownMs && !stop_; waited += 100)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!stop_) endWithStuckMainThread(static_cast<unsigned>(host));
        }
    }
}
