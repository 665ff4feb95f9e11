#include "HostCallbackThread.h"

#include "BridgedEffect.h"

using namespace kx;

void HostCallbackThread::run() {
    // The plug-in's GUI and audio threads may wait on this thread: it runs at
    // the highest priority the system grants (refusals are ignored).
    MLThread::raiseCurrentThreadPriority();
    MLSemaphore& request = effect_.link().semaphore(kSemHostCallbackRequest);
    MLSemaphore& reply = effect_.link().semaphore(kSemHostCallbackReply);
    for (;;) {
        request.wait(MLSemaphore::kForever);
        if (stop_) return;
        effect_.serveHostCallback();
        reply.release();
    }
}
