#include "HostCallbackThread.h"

#include "LinkNames.h"

using namespace kx;

void HostCallbackThread::run() {
    // The plug-in's GUI and audio threads may wait on this thread: it runs at
    // the highest priority the system grants (refusals are ignored).
    MLThread::raiseCurrentThreadPriority();
    MLSemaphore& request = effect_.link().semaphore(kSemHostCallbackRequest);
    MLSemaphore& reply = effect_.link().semaphore(kSemHostCallbackReply);
    for (;;) {
        // A wait that fails at once (a semaphore that could not be made) would
        // spin this thread: the link is broken, and the thread ends.
        if (request.wait(MLSemaphore::kForever) != MLSemaphore::Signalled) {
            if (!stop_) {
                effect_.calls().noteBroken("the host-callback request semaphore failed", 0);
                effect_.block().set(block::LinkBroken, 1);
                effect_.reportBrokenLink();
            }
            return;
        }
        if (stop_) return;
        serving_.store(true);
        // The reply names the request it answers: a tarrow that gave up
        // waiting for an earlier one never takes this reply for its next.
        const PluginBlockView b = effect_.block();
        const std::int32_t sequence = b.valid() ? b.get(block::HostCallbackSequence) : 0;
        // A closing effect answers without its host: the host may be inside
        // effClose on a thread that this answer would wait for.
        if (!effect_.closing()) effect_.serveHostCallback();
        if (b.valid()) b.set(block::HostCallbackReplySequence, sequence);
        serving_.store(false);
        reply.release();
    }
}
