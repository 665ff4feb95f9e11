// POSIX implementation of the tarrow's OS calls.
#include "TarrowPlatform.h"

#include <sys/resource.h>
#include <unistd.h>

namespace tarrow {

bool setCurrentDirectory(const std::string& folder) { return chdir(folder.c_str()) == 0; }

bool setLibrarySearchDirectory(const std::string& /*folder*/) { return true; }

bool initialiseOle() { return false; }
void uninitialiseOle() {}

void allocateConsole() {}
void freeConsole() {}

void setProcessPriority(PriorityClass priority) {
    // Lowering always works; raising above 0 needs a privilege and then fails quietly.
    static const int kNice[] = {19, 10, 0, -5, -10, -20};
    setpriority(PRIO_PROCESS, 0, kNice[static_cast<int>(priority)]);
}

void endOnUnhandledFault() {}

void runEndingOnFault(void (*fn)(void*), void* context) { fn(context); }

}  // namespace tarrow
