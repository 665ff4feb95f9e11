// Process ids and liveness tests by process id.
#pragma once

#include <cstdint>

using MLProcessId = std::uint32_t;

// The id of the calling process (GetCurrentProcessId / getpid).
MLProcessId mlCurrentProcessId();

// Whether the process with this id is still running.
//   Windows: OpenProcess(SYNCHRONIZE) and WaitForSingleObject(h, 0) == WAIT_TIMEOUT
//            (under Wine OpenProcess alone still succeeds for ~0.5 s after the end).
//   POSIX:   kill(pid, 0) succeeds or fails with EPERM (alive), ESRCH (gone); a
//            zombie (ended, not yet reaped) counts as gone.
// Id 0 is never alive.
bool mlProcessAlive(MLProcessId pid);

// The id of the calling thread (GetCurrentThreadId / gettid).
std::uint32_t mlCurrentThreadId();

// The calling thread's last system error (GetLastError / errno), for messages.
int mlLastSystemError();

// Milliseconds of a clock that every process of the machine reads alike and
// that never goes back (Windows: GetTickCount64; POSIX: CLOCK_MONOTONIC):
// two processes may compare their readings. [any-thread]
std::int64_t mlMonotonicMs();
