// POSIX: the tarrow is ended with SIGKILL, at once.
#include "ForcedTermination.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

void terminateTarrow(const kx::LaunchedTarrow& tarrow) {
    if (tarrow.id() <= 1 || !tarrow.alive()) return;
#ifdef SYS_pidfd_send_signal
    // The descriptor names the launched process even if its id was reused.
    // When it says the process has ended, its id may name another process
    // by now: only a kernel without the call leaves the id to be used.
    if (void* handle = tarrow.nativeHandle()) {
        const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(handle)) - 1;
        if (syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0 || errno != ENOSYS) return;
    }
#endif
    kill(static_cast<pid_t>(tarrow.id()), SIGKILL);
}
