#include "HostDeathWatch.h"

#include "LiveLinks.h"
#include "MLApp.h"
#include "MLLog.h"
#include "MLObjectNames.h"
#include "MLProcess.h"
#include "TarrowCodes.h"

#include <cstdlib>

#include <chrono>
#include <thread>

namespace {
HostDeathWatch* gWatch = nullptr;  // lives until the process ends
}

void HostDeathWatch::startOnce(std::int32_t hostProcessId) {
    if (gWatch || hostProcessId <= 0) return;
    gWatch = new HostDeathWatch(hostProcessId);
    gWatch->start();
}

void HostDeathWatch::run() {
    const MLProcessId host = static_cast<MLProcessId>(hostProcessId_);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCheckIntervalMs));
        if (mlProcessAlive(host)) continue;
        MLApp* app = MLApp::instance();
        if (!app) continue;  // the loop is not there yet
        // The main thread ends the links, unless it is stuck in a plug-in
        // (its queue stays taken then): then nothing else would, and this
        // process would live on with the links' named objects.
        if (!app->postToMainThreadWithin(kCodeHostGone, this, kStuckMainThreadMs))
            endWithStuckMainThread(static_cast<unsigned>(host));
        for (int waited = 0; waited < kStuckMainThreadMs; waited += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (live_links::count() == 0) return;
        }
        endWithStuckMainThread(static_cast<unsigned>(host));
    }
}

void endWithStuckMainThread(unsigned hostProcessId) {
    mlLogf("-", "the host process %u is gone and the main thread is stuck in a plug-in: the tarrow ends",
           hostProcessId);
    mlReleaseNamesBeforeExit();
    std::_Exit(0);
}
