// Win32 part of MLProcess: GetCurrentProcessId, OpenProcess + WaitForSingleObject.
#include "MLProcess.h"

#include <windows.h>

MLProcessId mlCurrentProcessId() { return static_cast<MLProcessId>(GetCurrentProcessId()); }

bool mlProcessAlive(MLProcessId pid) {
    if (pid == 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Access denied means the process exists but may not be opened by this caller, so it counts as
    // alive; any other failure counts as gone.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // exists, not ours to open
    // A process handle becomes signalled once the process ends, so a zero-ms wait that times out
    // means it is still running.
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

std::uint32_t mlCurrentThreadId() { return static_cast<std::uint32_t>(GetCurrentThreadId()); }

int mlLastSystemError() { return static_cast<int>(GetLastError()); }

std::int64_t mlMonotonicMs() { return static_cast<std::int64_t>(GetTickCount64()); }
