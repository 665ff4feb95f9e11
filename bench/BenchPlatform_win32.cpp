/*
 * Provides the Windows side: the process asks for the real-time class and the calling thread goes
 * to time-critical priority, placement and CPU count use the process affinity mask, and RawPair is
 * two named semaphores, name + q for requests and name + p for replies, each starting at 0 with a
 * maximum of 1.
 */
#include "BenchPlatform.h"

#include <windows.h>

namespace kxbench {

namespace {
const DWORD kCallTimeoutMs = 10000;
}

bool raiseToRealTime(std::string* why) {
    // A real-time class needs a privilege; without it Windows quietly gives
    // the high class, which is what most hosts run in anyway.
    SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) return true;
    if (why) *why = "SetThreadPriority refused, error " + std::to_string(GetLastError());
    return false;
}

bool pinToCpu(int cpu) {
    DWORD_PTR proc = 0, sys = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys)) return false;
    // cpu 2 gives mask 0b100; -1 restores every CPU the system has rather than the process's
    // earlier mask.
    const DWORD_PTR mask = cpu >= 0 ? (static_cast<DWORD_PTR>(1) << cpu) : sys;
    return SetProcessAffinityMask(GetCurrentProcess(), mask) != 0;
}

int currentCpu() { return static_cast<int>(GetCurrentProcessorNumber()); }

int cpuCount() {
    DWORD_PTR proc = 0, sys = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys)) return 1;
    int n = 0;
    // Clears the lowest set bit each pass, so mask 0b1011 counts 3.
    for (; proc; proc &= proc - 1) ++n;
    return n;
}

// The names kx_ipc_bench serve-raw opens: name + "q" request, name + "p" reply.
RawPair::~RawPair() { close(); }

bool RawPair::create(const std::string& name) {
    a_ = CreateSemaphoreA(nullptr, 0, 1, (name + "q").c_str());
    b_ = CreateSemaphoreA(nullptr, 0, 1, (name + "p").c_str());
    return a_ && b_;
}

bool RawPair::open(const std::string& name) {
    a_ = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, (name + "q").c_str());
    b_ = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, (name + "p").c_str());
    return a_ && b_;
}

void RawPair::call() {
    ReleaseSemaphore(a_, 1, nullptr);
    // Returns after the reply or after 10 s, whichever comes first.
    WaitForSingleObject(b_, kCallTimeoutMs);
}

void RawPair::serve() {
    WaitForSingleObject(a_, INFINITE);
    ReleaseSemaphore(b_, 1, nullptr);
}

void RawPair::close() {
    if (a_) CloseHandle(a_);
    if (b_) CloseHandle(b_);
    a_ = b_ = nullptr;
}

const char* RawPair::label() { return "bare Win32 semaphore pair"; }

}  // namespace kxbench
