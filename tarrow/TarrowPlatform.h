// What the tarrow asks of the operating system beyond the IPC layer:
// directories for plug-in loading, consoles, priorities. One implementation
// file per OS; where an OS has no such thing the call does nothing and succeeds.
#pragma once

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

enum class PriorityClass { Idle, BelowNormal, Normal, AboveNormal, High, Realtime };
// The TARROW_PRIORITY setting: 1 idle, 2 or 3 below normal, 4 normal, 5 above
// normal, 7 realtime, anything else (0 and 6 among them) high.
PriorityClass priorityClassFor(int setting);
// Windows priority classes; POSIX takes the nearest nice value it is allowed.
// Failures are ignored.
void setProcessPriority(PriorityClass priority);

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
