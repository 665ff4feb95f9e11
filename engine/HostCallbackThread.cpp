#include "HostCallbackThread.h"

#include "BridgedEffect.h"

using namespace kx;

void HostCallbackThread::run() {
    MLSemaphore& request = effect_.link().semaphore(kSemHostCallbackRequest);
    MLSemaphore& reply = effect_.link().semaphore(kSemHostCallbackReply);
    for (;;) {
        request.wait(MLSemaphore::kForever);
        if (stop_) return;
        // The host-callback service table is filled by the callback layer;
        // until then every forwarded request is answered 0.
        effect_.block().set(block::HostCallbackResult, 0);
        reply.release();
    }
}
