// A copy of the engine's window code in a library of its own, as each
// bundle's engine brings one into the host's process: a test loads it from
// two folders and so has two copies side by side, each with its own display
// connection and error trap (editor_test_x11.cpp).
#include "EditorWindows.h"

extern "C" {

// Makes a failing window call (the re-parenting of a window that does not
// exist) repeatedly; how many of them the trap did not see fail.
__attribute__((visibility("default"))) int kxProbeUnseenWindowErrors(unsigned long missingWindow, int calls) {
    int unseen = 0;
    for (int i = 0; i < calls; ++i)
        if (engine_gui::reparent(missingWindow, missingWindow)) ++unseen;
    return unseen;
}
}
