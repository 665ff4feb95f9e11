// POSIX: the tarrow is ended with SIGKILL, at once.
#include "ForcedTermination.h"

#include <signal.h>
#include <sys/types.h>

void terminateTarrow(std::uint32_t processId) {
    if (processId != 0) kill(static_cast<pid_t>(processId), SIGKILL);
}
