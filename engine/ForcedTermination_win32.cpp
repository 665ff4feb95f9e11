// Windows: TerminateProcess on the handle the launch returned.
#include "ForcedTermination.h"

#include "MLLog.h"

#include <windows.h>

void terminateTarrow(const kx::LaunchedTarrow& tarrow) {
    // The launch's handle names that process for as long as it is open, even
    // after the process ended and its id was given to another one.
    if (tarrow.id() <= 1 || !tarrow.alive()) return;
    if (!TerminateProcess(static_cast<HANDLE>(tarrow.nativeHandle()), 1))
        mlLogf("-", "the tarrow (pid %u) could not be ended by force: error %lu", static_cast<unsigned>(tarrow.id()),
               static_cast<unsigned long>(GetLastError()));
}
