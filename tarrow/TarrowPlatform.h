// What the tarrow asks of the operating system beyond the IPC layer:
// directories for plug-in loading, consoles, priorities. One implementation
// file per OS; where an OS has no such thing the call does nothing and succeeds.
#pragma once

#include <cstdint>
#include <string>

namespace tarrow {

// [main-thread]
bool setCurrentDirectory(const std::string& folder);
// The folder the system searches for a plug-in's dependent libraries
// (SetDllDirectory). POSIX has no per-process equivalent: nothing to do.
bool setLibrarySearchDirectory(const std::string& folder);

// Consoles for plug-ins that need one (Windows only).
void allocateConsole();
void freeConsole();

// OLE for the calling thread, around open editors (Windows only): initialise
// returns whether it must be undone with uninitialise.
bool initialiseOle();
void uninitialiseOle();

// Default: the setting's default, 0 (an absent setting too).
enum class PriorityClass { Idle, BelowNormal, Normal, AboveNormal, High, Realtime, Default };
// The TARROW_PRIORITY setting: 0 default, 1 idle, 2 or 3 below normal, 4
// normal, 5 above normal, 7 realtime, anything else (6, 8, 9) high.
PriorityClass priorityClassFor(int setting);
// Gives the priority to the whole tarrow: to every thread it runs, and to
// every thread started later by the tarrow or by the plug-in.
//  - Windows: the process's priority class (default: high), which all its
//    threads share already; hostProcessId is not used.
//  - POSIX: a nice value: idle 19, below normal 10, normal 0, above normal -5,
//    high -10, realtime -20; default: the nice value of the host process
//    hostProcessId, so that the plug-in never runs above the host that uses
//    it (no change while the host is not known, 0: the tarrow then keeps what
//    it inherited from the host's thread that started it). Linux keeps a
//    nice value per thread: it is set on each thread the process has
//    (/proc/self/task), listed again until a listing shows no thread that
//    was not set yet. A new thread inherits the value of the thread that
//    starts it, so the threads started later have it without any step of
//    their own. A real-time thread (SCHED_FIFO, SCHED_RR) keeps its class;
//    its nice value, which only the threads it starts and a return to normal
//    scheduling use, is set as well.
// Raising the priority above a thread's current one needs a privilege; without
// it the thread keeps its value. Failures are ignored. [any-thread]
void setProcessPriority(PriorityClass priority, std::int32_t hostProcessId);

// A fault in plug-in code that the plug-in does not handle itself ends the
// tarrow at once, with the fault's code as exit code, as an unhandled fault
// ends any program: no crash dialog or debugger keeps a broken tarrow alive,
// and the engine sees the process gone. POSIX signals do this by default.
// [main-thread] once, at start-up.
void endOnUnhandledFault();
// Runs fn(context) so that the rule above holds inside it as well. Windows
// swallows a fault inside a window procedure that another thread's
// SendMessage reached (the system calls it back from the kernel): without
// this, a plug-in that faults in a forwarded call would leave the tarrow
// running with the call half done. Elsewhere it simply calls fn.
void runEndingOnFault(void (*fn)(void* context), void* context);

}  // namespace tarrow
