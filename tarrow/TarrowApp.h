// The tarrow program: its application object with the main thread's code
// table, the hidden window that starts the first link, and probe mode.
#pragma once

#include "MLApp.h"

#include <string>

class HostedPlugin;

class TarrowApp : public MLApp {
public:
    // [main-thread]
    void onMainThreadMessage(int code, void* argument) override;

private:
    // [main-thread] one code of the table, under the fault rule of runEndingOnFault.
    void serveCode(int code, void* argument);
};

// The hidden tarrow window ("tarrowWindowClass"). Where the system has no such
// window (or it could not be created) the first link starts through the
// application's queue instead.
namespace tarrow_window {
// [main-thread] Registers the class and creates the window; the messages
// "Window Registration Failed!" / "Window Creation Failed!" on failure.
void create();
void destroy();
// [main-thread] Code 0x8045: the window starts the link once the loop runs.
void scheduleStart(HostedPlugin* link, MLApp& app);
}  // namespace tarrow_window

// [main-thread] Starts a link (the engine's waits end either way); a link that
// could not start is deleted, so the process ends when it served no other.
void startLink(HostedPlugin* link);

// The whole program, given its one command-line parameter and the version text
// it was built as; returns the exit code.
int tarrowMain(const std::string& commandLine, const char* versionText);
// Probe mode ("ANALYZE" / "ANALYZE-" + tag): reports a plug-in's identity
// through the probe memory and semaphore of the tag (see LinkNames.h); ends
// the process.
int runProbe(const std::string& tag);
