// Ends a tarrow that no longer answers (it hung in effClose or in the end
// request, or dirty close is on): only the process this engine launched for
// the link, named by what the launch returned, never by an id read from the
// shared block; nothing happens when nothing was launched (a joined shared
// tarrow), the id is 1 or below, or the process has ended.
// Windows: the system command TASKKILL with "/F /PID <id> " through the shell,
// hidden, not waited for; "Error launching process" (caption "ZOVU") when the
// shell cannot start it. POSIX: SIGKILL, through the process descriptor where
// there is one.
#pragma once

#include "TarrowLauncher.h"

// [any-thread]
void terminateTarrow(const kx::LaunchedTarrow& tarrow);
