#include "HostDeathWatch.h"

#include "MLApp.h"
#include "MLProcess.h"
#include "TarrowCodes.h"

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
        app->postToMainThread(kCodeHostGone, this);
        return;
    }
}
