// Ends a tarrow that no longer answers (it hung in effClose or in the end
// request, or dirty close is on). Windows: the system command TASKKILL with
// "/F /PID <id> " through the shell, hidden, not waited for; "Error launching
// process" (caption "ZOVU") when the shell cannot start it. POSIX: SIGKILL.
#pragma once

#include <cstdint>

// [any-thread]
void terminateTarrow(std::uint32_t processId);
