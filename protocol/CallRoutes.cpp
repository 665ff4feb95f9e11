// Host callbacks made inside a call, served on the thread that waits for it.
#include "CallRoutes.h"

#include <chrono>

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

// The link (its block's base) whose routed request this engine thread serves.
thread_local const void* tServingLink = nullptr;
// The link and route of the innermost call this tarrow thread serves.
thread_local const void* tServedLink = nullptr;
thread_local CallRoute tServedRoute = kRouteNone;

}  // namespace

ServingRoutedCallback::ServingRoutedCallback(const PluginBlockView& block) : previous_(tServingLink) {
    tServingLink = block.data();
}

ServingRoutedCallback::~ServingRoutedCallback() { tServingLink = previous_; }

bool routedCallbackServedHere(const PluginBlockView& block) {
    return block.valid() && tServingLink == block.data();
}

bool takeRoutedCallback(const PluginBlockView& block, CallRoute route, MLSemaphore& callbackReply,
                        RoutedCallbackServer* server) {
    if (!block.compareExchange(block::HostCallbackRoute, route, kRouteNone)) return false;
    const std::int32_t sequence = block.get(block::HostCallbackSequence);
    if (server) {
        const ServingRoutedCallback serving(block);
        server->serveRoutedCallback(route);
    }
    block.set(block::HostCallbackReplySequence, sequence);
    callbackReply.release();
    return true;
}

MLSemaphore::WaitResult waitServingCallbacks(MLSemaphore& reply, const PluginBlockView& block, CallRoute route,
                                             MLSemaphore& callbackReply, RoutedCallbackServer* server, int timeoutMs) {
    int left = timeoutMs;
    for (;;) {
        const Clock::time_point start = Clock::now();
        const MLSemaphore::WaitResult r = reply.wait(left);
        if (r != MLSemaphore::Signalled) return r;
        const Clock::time_point woke = Clock::now();
        if (!takeRoutedCallback(block, route, callbackReply, server)) return r;
        if (left > 0) {
            // Only the time until the request came counts against the call.
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(woke - start).count();
            left = waited >= left ? 0 : left - static_cast<int>(waited);
        }
    }
}

CallRoute servedCallRoute(const PluginBlockView& block) {
    return block.valid() && tServedLink == block.data() ? tServedRoute : kRouteNone;
}

ServedCall::ServedCall(const PluginBlockView& block, CallRoute route)
    : previousLink_(tServedLink), previousRoute_(tServedRoute) {
    tServedLink = block.data();
    tServedRoute = route;
}

ServedCall::~ServedCall() {
    tServedLink = previousLink_;
    tServedRoute = previousRoute_;
}

}  // namespace kx
