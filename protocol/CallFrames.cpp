// The call frames of the shared plug-in data block.
#include "CallFrames.h"

#include "MLMessage.h"
#include "MLProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kx {
namespace {

std::atomic<std::uint32_t> gLastDeadTarrow{0};

std::int32_t low32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu));
}

// A reply that arrived after its caller gave up must not answer the next
// call; a host-callback request the plug-in made in that call is still
// served (and answered) here.
void dropLateReply(MLSemaphore& reply, const PluginBlockView& block, const CallbackRoutes& routes, CallRoute route) {
    while (reply.wait(0) == MLSemaphore::Signalled) {
        if (!routes.callbackReply || !takeRoutedCallback(block, route, *routes.callbackReply, routes.server)) return;
    }
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline; 0 once it has passed.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::uint32_t lastDeadTarrowProcessId() { return gLastDeadTarrow.load(); }

bool tarrowIsGone(const PluginBlockView& b, MLSemaphore& dispatcherReply, MLSemaphore& paramReply, CallRing* ring,
                  const char* reason) {
    const std::uint32_t pid = static_cast<std::uint32_t>(b.get(block::TarrowProcessId));
    if (mlProcessAlive(pid)) return false;
    gLastDeadTarrow.store(pid);
    if (ring) ring->noteBroken(reason, pid);
    b.set(block::LinkBroken, 1);
    dispatcherReply.release();
    paramReply.release();
    return true;
}

// --- Dispatcher frame ---------------------------------------------------------------

FrameGuard::FrameGuard(std::mutex& lock, std::atomic<std::thread::id>& owner, bool nested) : owner_(owner) {
    // A nested call on the thread that holds the frame for the call it is
    // nested in must not wait for itself.
    if (nested && owner.load() == std::this_thread::get_id()) return;
    lock_ = std::unique_lock<std::mutex>(lock);
    previous_ = owner.exchange(std::this_thread::get_id());
}

FrameGuard::~FrameGuard() {
    if (!lock_.owns_lock()) return;
    owner_.store(previous_);
}

bool DispatcherCaller::send(std::int32_t opcode, int timeoutMs) { return call(opcode, false, 0, 0, timeoutMs, false); }
bool DispatcherCaller::send(std::int32_t opcode, std::int32_t index, std::int64_t value, int timeoutMs) {
    return call(opcode, true, index, value, timeoutMs, false);
}
bool DispatcherCaller::sendSilent(std::int32_t opcode, int timeoutMs) { return call(opcode, false, 0, 0, timeoutMs, true); }
bool DispatcherCaller::sendSilent(std::int32_t opcode, std::int32_t index, std::int64_t value, int timeoutMs) {
    return call(opcode, true, index, value, timeoutMs, true);
}

namespace {
// How long a call waits behind an earlier call that the tarrow never finished.
const int kStuckTarrowWaitMs = 5000;

}  // namespace

MLSemaphore::WaitResult waitWatchingTarrow(MLSemaphore& reply, const PluginBlockView& block, int timeoutMs) {
    const int kLivenessCheckMs = 1000;
    if (timeoutMs >= 0 && timeoutMs <= kLivenessCheckMs) return reply.wait(timeoutMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int slice = kLivenessCheckMs;
        if (timeoutMs >= 0) {
            const int left = millisecondsLeft(deadline);
            if (left == 0) return MLSemaphore::TimedOut;
            if (left < slice) slice = left;
        }
        const MLSemaphore::WaitResult r = reply.wait(slice);
        if (r != MLSemaphore::TimedOut) return r;
        const MLProcessId tarrow = static_cast<MLProcessId>(block.get(block::TarrowProcessId));
        if (block.flag(block::LinkBroken) || !mlProcessAlive(tarrow)) return MLSemaphore::TimedOut;
    }
}

namespace {

// waitWatchingTarrow for a call's reply, serving meanwhile the host callbacks
// the plug-in makes inside the call; only the time until such a request came
// counts against the call.
MLSemaphore::WaitResult waitForCallReply(MLSemaphore& reply, const PluginBlockView& block, int timeoutMs,
                                         const CallbackRoutes& routes, CallRoute route) {
    int left = timeoutMs;
    for (;;) {
        const Clock::time_point start = Clock::now();
        const MLSemaphore::WaitResult r = waitWatchingTarrow(reply, block, left);
        if (r != MLSemaphore::Signalled || !routes.callbackReply) return r;
        const Clock::time_point woke = Clock::now();
        if (!takeRoutedCallback(block, route, *routes.callbackReply, routes.server)) return r;
        if (left > 0) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(woke - start).count();
            left = waited >= left ? 0 : left - static_cast<int>(waited);
        }
    }
}

}  // namespace

MLSemaphore::WaitResult DispatcherCaller::waitForReply(int timeoutMs) {
    return waitForCallReply(reply_, block_, timeoutMs, routes_, kRouteDispatcher);
}

std::int32_t hangTimeoutSeconds(const PluginBlockView& block) {
    const std::int32_t seconds = block.get(block::HangTimeout);
    return seconds > 0 && seconds <= kMaxHangTimeoutSeconds ? seconds : 0;
}

std::int64_t tarrowMainThreadBusyMs(const PluginBlockView& block, std::int32_t* opcode) {
    const std::int32_t call = block.get(block::MainThreadCall);
    if (call <= 0) return -1;
    // Both processes read the same machine-wide clock; a start in the future
    // or more than a day back is no account of this call.
    const std::uint32_t since = static_cast<std::uint32_t>(block.get(block::MainThreadCallSinceMs));
    const std::uint32_t elapsed = static_cast<std::uint32_t>(mlMonotonicMs()) - since;
    const std::uint32_t kDayMs = 24u * 3600u * 1000u;
    if (elapsed > kDayMs) return -1;
    if (opcode) *opcode = call - 1;
    return elapsed;
}

MLSemaphore::WaitResult DispatcherCaller::waitWatchingHang(std::int32_t opcode) {
    const int kCheckMs = 250;
    Clock::time_point start = Clock::now();
    // Stuck for as long as this call waited, or longer when the tarrow's main
    // thread was already stuck in the plug-in before it (in its idle, or in
    // an earlier call that was given up): then named by what it is stuck in.
    auto stuck = [&](std::int32_t* in) {
        std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        *in = opcode;
        std::int32_t busyOpcode = opcode;
        const std::int64_t busyMs = tarrowMainThreadBusyMs(block_, &busyOpcode);
        if (busyMs > ms) {
            ms = busyMs;
            *in = busyOpcode;
        }
        return ms;
    };
    std::int64_t askAtMs = kHangQuestionAfterMs;
    for (;;) {
        const MLSemaphore::WaitResult r = reply_.wait(kCheckMs);
        if (r == MLSemaphore::Signalled && routes_.callbackReply) {
            // A host callback made inside this call: the host's time in it
            // is no time the plug-in hung.
            const Clock::time_point woke = Clock::now();
            if (takeRoutedCallback(block_, kRouteDispatcher, *routes_.callbackReply, routes_.server)) {
                start += Clock::now() - woke;
                continue;
            }
        }
        if (r != MLSemaphore::TimedOut) return r;
        const MLProcessId tarrow = static_cast<MLProcessId>(block_.get(block::TarrowProcessId));
        if (block_.flag(block::LinkBroken) || !mlProcessAlive(tarrow)) return MLSemaphore::TimedOut;
        std::int32_t stuckIn = opcode;
        const std::int64_t stuckMs = stuck(&stuckIn);
        const std::int32_t limit = hangTimeoutSeconds(block_);
        if (limit > 0) {
            if (stuckMs < static_cast<std::int64_t>(limit) * 1000) continue;
        } else {
            if (stuckMs < askAtMs) continue;
            if (!hangWatch_->askToEnd(stuckIn, static_cast<int>(stuckMs / 1000))) {
                // No: waits on, and asks again a while after this answer.
                askAtMs = stuck(&stuckIn) + kHangQuestionAgainMs;
                continue;
            }
        }
        hangWatch_->endHung(stuckIn, static_cast<int>(stuckMs / 1000));
        return MLSemaphore::TimedOut;
    }
}

bool DispatcherCaller::call(std::int32_t opcode, bool withArgs, std::int32_t index, std::int64_t value, int timeoutMs,
                            bool silent) {
    using namespace block;
    // A call the host makes inside a host callback of this link that this
    // thread serves: the plug-in thread that made the callback runs it. When
    // the call it is nested in is one of this frame, this thread holds the
    // frame already.
    const bool nested = routes_.callbackReply && routedCallbackServedHere(block_);
    FrameGuard guard(lock_, lockOwner_, nested);
    if (block_.flag(LinkBroken) || !block_.flag(PluginLoaded)) return false;

    MLSemaphore::WaitResult r = MLSemaphore::Signalled;
    if (nested) {
        // No reply of another call is pending here: the call this one is
        // nested in waits for its own.
    } else if (replyOwed_) {
        // The tarrow still executes a call that timed out; this one follows it,
        // and its registers are written once that call no longer reads them.
        // A tarrow stuck in that call cannot serve this one: after a bounded
        // wait it is given up without another message (the stuck call showed
        // one), even by calls that would otherwise wait without limit.
        r = waitForReply(timeoutMs < 0 ? kStuckTarrowWaitMs : timeoutMs);
        if (r == MLSemaphore::TimedOut) {
            tarrowIsGone(block_, reply_, paramReply_, ring_, "the tarrow process ended during an earlier dispatcher call");
            return false;
        }
        replyOwed_ = false;
    } else {
        dropLateReply(reply_, block_, routes_, kRouteDispatcher);
    }
    if (r != MLSemaphore::TimedOut) {
        block_.set(DispatcherOpcode, opcode);
        if (withArgs) {
            block_.set(DispatcherIndex, index);
            block_.set(DispatcherValue, low32(value));
        }
        const std::uint32_t ticket =
            ring_ ? ring_->record(CallKind::Dispatcher, opcode, withArgs ? index : 0, withArgs ? value : 0) : 0;
        if (nested) {
            block_.set(NestedCallRoute, kRouteDispatcher);
            routes_.callbackReply->release();
        } else if (!request_.release()) {
            if (ring_) ring_->finish(ticket, CallOutcome::NotSent);
            return false;
        }
        const bool wasWaiting = waiting_.exchange(true, std::memory_order_acq_rel);
        r = timeoutMs < 0 && hangWatch_ ? waitWatchingHang(opcode) : waitForReply(timeoutMs);
        waiting_.store(wasWaiting, std::memory_order_release);
        if (ring_) ring_->finish(ticket, r == MLSemaphore::TimedOut ? CallOutcome::TimedOut : CallOutcome::Answered);
        // A nested call that its plug-in thread never took is withdrawn.
        if (nested && r == MLSemaphore::TimedOut) block_.compareExchange(NestedCallRoute, kRouteDispatcher, kRouteNone);
    }
    if (r == MLSemaphore::Failed) std::fflush(stdout);
    // A plug-in ended for not responding: the link is broken, nothing more to say.
    if (block_.flag(LinkBroken)) return false;
    if (r == MLSemaphore::TimedOut &&
        !tarrowIsGone(block_, reply_, paramReply_, ring_, "the tarrow process ended during a dispatcher call")) {
        if (!nested) replyOwed_ = true;
        if (!silent) {
            const std::string text = "\nDispatcher opcode " + std::to_string(opcode) + " failed (" +
                                     block_.text(EffectName) + "/" + std::to_string(uniqueId_.load()) + ").";
            mlShowMessage(text.c_str(), "Kestrix");
        }
    }
    if (block_.flag(LinkBroken)) return false;
    return r != MLSemaphore::TimedOut;
}

// --- Parameter frame ------------------------------------------------------------------

bool ParameterCaller::call(std::int32_t kind, std::int32_t index, float value, std::string* textOut) {
    using namespace block;
    // As in DispatcherCaller::call: a call inside a served host callback.
    const bool nested = routes_.callbackReply && routedCallbackServedHere(block_);
    FrameGuard guard(lock_, lockOwner_, nested);
    if (block_.flag(LinkBroken)) return false;
    MLSemaphore::WaitResult r = MLSemaphore::Signalled;
    if (nested) {
        // The call this one is nested in waits for its own reply.
    } else if (replyOwed_) {
        r = waitForCallReply(reply_, block_, kParameterCallTimeoutMs, routes_, kRouteParameter);
        if (r != MLSemaphore::TimedOut) replyOwed_ = false;
    } else {
        dropLateReply(reply_, block_, routes_, kRouteParameter);
    }
    if (r != MLSemaphore::TimedOut) {
        block_.set(ParamKind, kind);
        block_.set(ParamIndex, index);
        block_.set(ParamValue, value);
        if (kind == kParamProgramNameIndexed) block_.clear(ProgramNameIndexed);
        std::uint32_t bits = 0;
        static_assert(sizeof bits == sizeof value, "a float is 32 bits");
        std::memcpy(&bits, &value, sizeof bits);
        const std::uint32_t ticket = ring_ ? ring_->record(CallKind::Parameter, kind, index, bits) : 0;
        if (nested) {
            block_.set(NestedCallRoute, kRouteParameter);
            routes_.callbackReply->release();
        } else if (!request_.release()) {
            if (ring_) ring_->finish(ticket, CallOutcome::NotSent);
            return false;
        }
        r = waitForCallReply(reply_, block_, kParameterCallTimeoutMs, routes_, kRouteParameter);
        if (ring_) ring_->finish(ticket, r == MLSemaphore::TimedOut ? CallOutcome::TimedOut : CallOutcome::Answered);
        if (nested && r == MLSemaphore::TimedOut) block_.compareExchange(NestedCallRoute, kRouteParameter, kRouteNone);
    }
    // The call time-out rule: a gone tarrow breaks the link, silently.
    if (r == MLSemaphore::TimedOut &&
        !(dispatcherReply_ &&
          tarrowIsGone(block_, *dispatcherReply_, reply_, ring_, "the tarrow process ended during a parameter call")) &&
        !nested)
        replyOwed_ = true;
    if (block_.flag(LinkBroken)) return false;
    if (textOut) {
        switch (kind) {
        case kParamName: *textOut = block_.text(ParamName); break;
        case kParamLabel: *textOut = block_.text(ParamLabel); break;
        case kParamDisplay: *textOut = block_.text(ParamDisplay); break;
        default: break;
        }
    }
    return r != MLSemaphore::TimedOut;
}

// --- Host-callback frame ----------------------------------------------------------------

MLSemaphore::WaitResult HostCallbackForwarder::awaitReply(std::uint32_t sequence, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const MLSemaphore::WaitResult r = reply_.wait(timeoutMs < 0 ? timeoutMs : millisecondsLeft(deadline));
        if (r != MLSemaphore::Signalled) return r;
        if (static_cast<std::uint32_t>(block_.get(block::HostCallbackReplySequence)) == sequence) return r;
        // A call the host makes inside this callback: run here, as in the
        // host's own process; its time does not count against the answer.
        const std::int32_t nested = block_.get(block::NestedCallRoute);
        if (runner_ && (nested == kRouteDispatcher || nested == kRouteParameter) &&
            block_.compareExchange(block::NestedCallRoute, nested, kRouteNone)) {
            const Clock::time_point start = Clock::now();
            runner_->runNestedCall(static_cast<CallRoute>(nested));
            deadline += Clock::now() - start;
        }
    }
}

bool HostCallbackForwarder::begin(int timeoutMs) {
    if (!replyOwed_) {
        // A reply that is no one's (a stray release) must not answer this call.
        reply_.wait(0);
        return true;
    }
    const MLSemaphore::WaitResult r = awaitReply(owedSequence_, timeoutMs);
    if (r == MLSemaphore::TimedOut) return false;
    replyOwed_ = false;
    return true;
}

bool HostCallbackForwarder::finish(std::int32_t opcode, int timeoutMs, CallRoute route) {
    block_.set(block::HostCallbackOpcode, opcode);
    const std::uint32_t sequence = ++sequence_;
    block_.set(block::HostCallbackSequence, static_cast<std::int32_t>(sequence));
    MLSemaphore* wake = route > kRouteNone && route <= kRouteAudio ? routeWake_[route] : nullptr;
    if (wake) {
        // The engine thread that waits for the call takes it; a wake still
        // pending there (the semaphore counts to one) is taken alike.
        block_.set(block::HostCallbackRoute, route);
        wake->release();
    } else if (!request_.release()) {
        return false;
    }
    const MLSemaphore::WaitResult r = awaitReply(sequence, timeoutMs);
    if (r == MLSemaphore::Failed) std::fflush(stdout);
    replyOwed_ = r == MLSemaphore::TimedOut;
    owedSequence_ = sequence;
    return !replyOwed_;
}

bool HostCallbackForwarder::forward(std::int32_t opcode, std::int32_t index, std::int64_t value, float opt,
                                    CallRoute route) {
    using namespace block;
    if (!begin(kHostCallbackTimeoutMs)) return false;
    block_.set(HostCallbackIndex, index);
    block_.set(HostCallbackValue, low32(value));
    block_.set(HostCallbackOpt, opt);
    return finish(opcode, kHostCallbackTimeoutMs, route);
}

}  // namespace kx
