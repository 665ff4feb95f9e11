// POSIX: the tarrow has no hidden window; the first link starts through the
// application's queue once the loop runs.
#include "TarrowApp.h"
#include "TarrowCodes.h"

namespace tarrow_window {

void create() {}
void destroy() {}

void scheduleStart(HostedPlugin* link, MLApp& app) { app.postToMainThread(kCodeStartLink, link); }

}  // namespace tarrow_window
