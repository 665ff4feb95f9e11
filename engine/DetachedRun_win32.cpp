// Windows: the thread holds a reference to the engine library and gives it
// back as it ends (FreeLibraryAndExitThread).
#include "DetachedRun.h"

#include <windows.h>

namespace {
struct Job {
    void (*function)(void*);
    void* argument;
    HMODULE module;
};

DWORD WINAPI runJob(LPVOID p) {
    Job job = *static_cast<Job*>(p);
    delete static_cast<Job*>(p);
    job.function(job.argument);
    FreeLibraryAndExitThread(job.module, 0);
}
}  // namespace

bool runDetached(void (*function)(void* argument), void* argument) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&runJob), &module))
        return false;
    Job* job = new Job{function, argument, module};
    const HANDLE thread = CreateThread(nullptr, 0, &runJob, job, 0, nullptr);
    if (!thread) {
        delete job;
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    return true;
}
