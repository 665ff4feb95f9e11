#include "EPT.h"

#include "LinkNames.h"
#include "LiveLinks.h"
#include "MLApp.h"
#include "MLProcess.h"
#include "MLMachineLock.h"
#include "SharePipeListenerThread.h"
#include "TarrowCodes.h"

#include <chrono>
#include <thread>

namespace {
EPT* gEPT = nullptr;  // lives until the process ends

const int kShareLockWaitMs = 10000;

// Opens the machine-wide lock, or creates it when it does not exist, and
// waits for it; the caller goes on whether or not it got it.
bool takeShareLock(MLMachineLock& lock, const char* name) {
    if (lock.openOrCreate(name)) return lock.wait(kShareLockWaitMs) == MLMachineLock::Taken;
    return false;
}
}  // namespace

void EPT::startOnce(std::int32_t hostProcessId, int firstCheckMs) {
    if (gEPT) return;
    gEPT = new EPT(hostProcessId, firstCheckMs);
    gEPT->start();
}

bool EPT::linksLeft() const {
    return live_links::count() > 0 && mlProcessAlive(static_cast<MLProcessId>(hostProcessId_));
}

void EPT::run() {
    for (int wait = firstCheckMs_;; wait = kCheckIntervalMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        bool quit;
        {
            std::lock_guard<std::recursive_mutex> links(live_links::lock());
            MLMachineLock shareLock;
            const bool locked = takeShareLock(shareLock, kx::kTarrowShareLockName);
            quit = !linksLeft();
            if (locked) shareLock.release();
        }
        if (!quit) continue;
        if (SharePipeListenerThread::serving()) {
            MLMachineLock engineLock;
            const bool locked = takeShareLock(engineLock, kx::kEngineShareLockName);
            const bool stopped = SharePipeListenerThread::stopServing();
            if (locked) engineLock.release();
            // A request that arrived before the listener stopped is a live link
            // now. A listener still handing one on (given up by the stop) is
            // waited for at the next check: the process never ends under it.
            if (!stopped || linksLeft()) continue;
        }
        // The loop is the main thread's to stop.
        if (MLApp* app = MLApp::instance()) app->postToMainThread(kCodeQuit, app);
        return;
    }
}
