// The process-wide editor count. OS-independent code only: the OLE calls are
// in EditorCount_posix.cpp and EditorCount_win32.cpp.
#include "EditorCount.h"

#include <mutex>
#include <thread>

namespace editor_count {
namespace {

std::mutex gLock;
int gOpen = 0;
bool gOleInitialised = false;
std::thread::id gOleThread;

}  // namespace

void opened() {
    std::lock_guard<std::mutex> lock(gLock);
    if (gOpen++ == 0) {
        gOleInitialised = initialiseOle();
        gOleThread = std::this_thread::get_id();
    }
}

void closed() {
    std::lock_guard<std::mutex> lock(gLock);
    if (gOpen == 0) return;
    if (--gOpen == 0 && gOleInitialised) {
        if (gOleThread == std::this_thread::get_id()) uninitialiseOle();
        gOleInitialised = false;
    }
}

}  // namespace editor_count
