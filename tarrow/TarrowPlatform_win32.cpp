// Win32 implementation of the tarrow's OS calls.
#include "TarrowPlatform.h"

#include "PathText_win32.h"

#include <windows.h>

#include <cstdint>

namespace tarrow {

namespace {

[[noreturn]] void endForFault(DWORD code) {
    TerminateProcess(GetCurrentProcess(), code);
    ExitProcess(code);  // not reached
}

LONG WINAPI unhandledFaultFilter(EXCEPTION_POINTERS* pointers) {
    endForFault(pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 1);
}

#if defined(__i386__)
// A handler frame of the 32-bit exception chain (the list at fs:0). The
// system asks it only after every frame of the plug-in declined the fault.
struct FaultFrame {
    FaultFrame* next;
    void* handler;
};

extern "C" EXCEPTION_DISPOSITION __cdecl kxFaultFrameHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    endForFault(record->ExceptionCode);
}
#endif

}  // namespace

void endOnUnhandledFault() { SetUnhandledExceptionFilter(&unhandledFaultFilter); }

#if defined(__i386__)
__attribute__((noinline)) void runEndingOnFault(void (*fn)(void*), void* context) {
    volatile FaultFrame frame;
    frame.handler = reinterpret_cast<void*>(&kxFaultFrameHandler);
    frame.next = reinterpret_cast<FaultFrame*>(__readfsdword(0));
    __writefsdword(0, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&frame)));
    fn(context);
    __writefsdword(0, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(frame.next)));
}
#else
// 64-bit code keeps its handlers in tables; the tarrow is a 32-bit program.
void runEndingOnFault(void (*fn)(void*), void* context) { fn(context); }
#endif

bool setCurrentDirectory(const std::string& folder) {
    const std::wstring wide = kx::widenPath(folder);
    return !wide.empty() && SetCurrentDirectoryW(wide.c_str()) != 0;
}

bool setLibrarySearchDirectory(const std::string& folder) {
    const std::wstring wide = kx::widenPath(folder);
    return !wide.empty() && SetDllDirectoryW(wide.c_str()) != 0;
}

// ole32.dll is taken at run time so that the tarrow does not import it at load.
namespace {
FARPROC ole32Function(const char* name) {
    static HMODULE module = LoadLibraryA("ole32.dll");
    return module ? GetProcAddress(module, name) : nullptr;
}
}  // namespace

bool initialiseOle() {
    typedef HRESULT(WINAPI * OleInitializeFn)(LPVOID);
    OleInitializeFn init = reinterpret_cast<OleInitializeFn>(reinterpret_cast<void*>(ole32Function("OleInitialize")));
    return init && SUCCEEDED(init(nullptr));
}

void uninitialiseOle() {
    typedef void(WINAPI * OleUninitializeFn)();
    OleUninitializeFn uninit =
        reinterpret_cast<OleUninitializeFn>(reinterpret_cast<void*>(ole32Function("OleUninitialize")));
    if (uninit) uninit();
}

void allocateConsole() { AllocConsole(); }
void freeConsole() { FreeConsole(); }

void setProcessPriority(PriorityClass priority, std::int32_t /*hostProcessId*/) {
    DWORD priorityClass = HIGH_PRIORITY_CLASS;  // High and Default
    switch (priority) {
        case PriorityClass::Idle: priorityClass = IDLE_PRIORITY_CLASS; break;
        case PriorityClass::BelowNormal: priorityClass = BELOW_NORMAL_PRIORITY_CLASS; break;
        case PriorityClass::Normal: priorityClass = NORMAL_PRIORITY_CLASS; break;
        case PriorityClass::AboveNormal: priorityClass = ABOVE_NORMAL_PRIORITY_CLASS; break;
        case PriorityClass::Realtime: priorityClass = REALTIME_PRIORITY_CLASS; break;
        case PriorityClass::High:
        case PriorityClass::Default: break;
    }
    SetPriorityClass(GetCurrentProcess(), priorityClass);
}

}  // namespace tarrow
