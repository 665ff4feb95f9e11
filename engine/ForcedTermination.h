// Ends a tarrow that no longer answers (it hung in effClose or in the end
// request, or dirty close is on): only the process this engine launched for
// the link, named by what the launch returned, never by an id read from the
// shared block; nothing happens when nothing was launched (a joined shared
// tarrow), the id is 1 or below, or the process has ended.
// Windows: TerminateProcess on the launch's process handle (no program is
// run for it: a TASKKILL found first in the host's search path would run in
// its place); a failure is logged. POSIX: SIGKILL, through the process
// descriptor where there is one (the id is used only where the kernel has no
// such call).
#pragma once

#include "TarrowLauncher.h"

// [any-thread]
void terminateTarrow(const kx::LaunchedTarrow& tarrow);
