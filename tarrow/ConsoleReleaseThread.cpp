/*
 * Starts, at most once per process, a thread that waits kDelayMs and then frees the console; the
 * thread object is never deleted.
 */
#include "ConsoleReleaseThread.h"

#include "TarrowPlatform.h"

#include <chrono>
#include <thread>

namespace {
ConsoleReleaseThread* gConsoleRelease = nullptr;  // lives until the process ends
}

void ConsoleReleaseThread::startOnce() {
    if (gConsoleRelease) return;
    gConsoleRelease = new ConsoleReleaseThread;
    gConsoleRelease->start();
}

void ConsoleReleaseThread::run() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
    tarrow::freeConsole();
}
