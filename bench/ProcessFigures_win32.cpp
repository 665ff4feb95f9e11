/*
 * Reads the Windows figures: the handle count, the threads counted in a system-wide thread
 * snapshot, and the working set for this process; for another process, its pagefile usage reported
 * as private bytes.
 */
#include "ProcessFigures.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>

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
        // The snapshot lists the threads of every process, so only those owned by this process id
        // are counted.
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

double processMemoryKb(unsigned pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    // Opening fails without query and read rights to that process; the error goes to standard
    // error and the figure is 0.
    if (!h) {
        std::fprintf(stderr, "kx_share_bench: cannot open process %u (error %lu)\n", pid, GetLastError());
        return 0;
    }
    PROCESS_MEMORY_COUNTERS c = {};
    c.cb = sizeof c;
    double kb = 0;
    if (GetProcessMemoryInfo(h, &c, sizeof c))
        kb = static_cast<double>(c.PagefileUsage) / 1024.0;  // the private bytes
    else
        std::fprintf(stderr, "kx_share_bench: no memory figures of process %u (error %lu)\n", pid, GetLastError());
    CloseHandle(h);
    return kb;
}

const char* processMemoryKind() { return "private bytes"; }

}  // namespace kxbench
