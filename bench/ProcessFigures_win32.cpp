#include "ProcessFigures.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

namespace kxbench {

ProcessFigures currentProcessFigures() {
    ProcessFigures f;
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) f.openFiles = static_cast<int>(handles);
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry;
        entry.dwSize = sizeof(entry);
        int n = 0;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
        CloseHandle(snapshot);
        f.threads = n;
    }
    PROCESS_MEMORY_COUNTERS counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        f.residentKiB = counters.WorkingSetSize / 1024;
    return f;
}

}  // namespace kxbench
