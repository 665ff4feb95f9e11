// OS-independent part of the tarrow's OS calls. Nothing here may call the OS:
// TarrowPlatform_posix.cpp and TarrowPlatform_win32.cpp do that.
#include "TarrowPlatform.h"

namespace tarrow {

PriorityClass priorityClassFor(int setting) {
    switch (setting) {
        case 1: return PriorityClass::Idle;
        case 2:
        case 3: return PriorityClass::BelowNormal;
        case 4: return PriorityClass::Normal;
        case 5: return PriorityClass::AboveNormal;
        case 7: return PriorityClass::Realtime;
        case 0: return PriorityClass::Default;
        default: return PriorityClass::High;
    }
}

}  // namespace tarrow
