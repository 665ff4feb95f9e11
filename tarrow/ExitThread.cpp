/*
 * Runs the process's single exit thread. Every 5 s it checks, under the live-link lock and a
 * machine-wide semaphore, whether any link is live and whether the watched host process still
 * runs. When either check fails, it posts kCodeQuit to the main thread and returns.
 */
#include "ExitThread.h"

#include "HostedPlugin.h"
#include "LinkNames.h"
#include "MLApp.h"
#include "MLProcess.h"
#include "MLSemaphore.h"
#include "TarrowCodes.h"

#include <chrono>
#include <thread>

namespace {
ExitThread* gExitThread = nullptr;  // lives until the process ends
}

void ExitThread::startOnce(std::int32_t hostProcessId) {
    if (gExitThread) return;
    gExitThread = new ExitThread(hostProcessId);
    gExitThread->start();
}

void ExitThread::run() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
        bool quit;
        {
            std::lock_guard<std::recursive_mutex> links(HostedPlugin::linksLock());
            MLSemaphore shareLock;
            bool locked = false;
            // The check runs even when the semaphore cannot be opened or created, or its 10 s wait
            // fails; only a successful wait is released afterwards.
            if (shareLock.open(kx::kTarrowShareLockName) || shareLock.create(kx::kTarrowShareLockName, false))
                locked = shareLock.wait(10000) == MLSemaphore::Signalled;
            quit = !(HostedPlugin::liveLinks() > 0 &&
                     mlProcessAlive(static_cast<MLProcessId>(hostProcessId_)));
            if (locked) shareLock.release();
        }
        if (quit) {
            // The loop is the main thread's to stop.
            if (MLApp* app = MLApp::instance()) app->postToMainThread(kCodeQuit, app);
            return;
        }
    }
}
