// Win32 part of MLThread: CreateThread, WaitForSingleObject, SetThreadPriority.
#include "MLThread.h"

#include <windows.h>

struct MLThreadAccess {
    static DWORD WINAPI entry(LPVOID p) {
        MLThread::entry(static_cast<MLThread*>(p));
        return 0;
    }
};

void* MLThread::osStart(MLThread* self) {
    return CreateThread(nullptr, 0, &MLThreadAccess::entry, self, 0, nullptr);
}

bool MLThread::osWait(void* handle, int ms) {
    return WaitForSingleObject(static_cast<HANDLE>(handle), ms < 0 ? INFINITE : static_cast<DWORD>(ms)) ==
           WAIT_OBJECT_0;
}

void MLThread::osClose(void* handle) { CloseHandle(static_cast<HANDLE>(handle)); }

// The thread runs on without its handle.
void MLThread::osAbandon(void* handle) { CloseHandle(static_cast<HANDLE>(handle)); }

bool MLThread::osRaiseCurrentPriority() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

int MLThread::currentCpu() { return static_cast<int>(GetCurrentProcessorNumber()); }

bool MLThread::keepCurrentThreadOn(int cpu) {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
    if (cpu >= static_cast<int>(sizeof(DWORD_PTR) * 8)) return false;
    const DWORD_PTR mask = cpu >= 0 ? (static_cast<DWORD_PTR>(1) << cpu) : process;
    if ((mask & process) == 0) return false;
    return SetThreadAffinityMask(GetCurrentThread(), mask) != 0;
}

// GetThreadPriority asks the kernel (under Wine, the server) every time.
bool MLThread::currentThreadIsRealTime() { return false; }

int MLThread::allowedCpuCount() {
    // Windows reads a thread's mask only as the old value of a change: set
    // the process's mask and put the old one back.
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return -1;
    const DWORD_PTR old = SetThreadAffinityMask(GetCurrentThread(), process);
    if (!old) return -1;
    SetThreadAffinityMask(GetCurrentThread(), old);
    int n = 0;
    for (DWORD_PTR m = old; m; m &= m - 1) ++n;
    return n;
}
