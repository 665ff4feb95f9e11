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

// A reply that arrived after its caller gave up must not answer the next call.
void dropLateReply(MLSemaphore& reply) { reply.wait(0); }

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

MLSemaphore::WaitResult DispatcherCaller::waitForReply(int timeoutMs) {
    return waitWatchingTarrow(reply_, block_, timeoutMs);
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
    const Clock::time_point start = Clock::now();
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
    std::lock_guard<std::mutex> guard(lock_);
    if (block_.flag(LinkBroken) || !block_.flag(PluginLoaded)) return false;

    MLSemaphore::WaitResult r = MLSemaphore::Signalled;
    if (replyOwed_) {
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
        dropLateReply(reply_);
    }
    if (r != MLSemaphore::TimedOut) {
        block_.set(DispatcherOpcode, opcode);
        if (withArgs) {
            block_.set(DispatcherIndex, index);
            block_.set(DispatcherValue, low32(value));
        }
        const std::uint32_t ticket =
            ring_ ? ring_->record(CallKind::Dispatcher, opcode, withArgs ? index : 0, withArgs ? value : 0) : 0;
        if (!request_.release()) {
            if (ring_) ring_->finish(ticket, CallOutcome::NotSent);
            return false;
        }
        waiting_.store(true, std::memory_order_release);
        r = timeoutMs < 0 && hangWatch_ ? waitWatchingHang(opcode) : waitForReply(timeoutMs);
        waiting_.store(false, std::memory_order_release);
        if (ring_) ring_->finish(ticket, r == MLSemaphore::TimedOut ? CallOutcome::TimedOut : CallOutcome::Answered);
    }
    if (r == MLSemaphore::Failed) std::fflush(stdout);
    // A plug-in ended for not responding: the link is broken, nothing more to say.
    if (block_.flag(LinkBroken)) return false;
    if (r == MLSemaphore::TimedOut &&
        !tarrowIsGone(block_, reply_, paramReply_, ring_, "the tarrow process ended during a dispatcher call")) {
        replyOwed_ = true;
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
    std::lock_guard<std::mutex> guard(lock_);
    if (block_.flag(LinkBroken)) return false;
    MLSemaphore::WaitResult r = MLSemaphore::Signalled;
    if (replyOwed_) {
        r = waitWatchingTarrow(reply_, block_, kParameterCallTimeoutMs);
        if (r != MLSemaphore::TimedOut) replyOwed_ = false;
    } else {
        dropLateReply(reply_);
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
        if (!request_.release()) {
            if (ring_) ring_->finish(ticket, CallOutcome::NotSent);
            return false;
        }
        r = waitWatchingTarrow(reply_, block_, kParameterCallTimeoutMs);
        if (ring_) ring_->finish(ticket, r == MLSemaphore::TimedOut ? CallOutcome::TimedOut : CallOutcome::Answered);
    }
    // The call time-out rule: a gone tarrow breaks the link, silently.
    if (r == MLSemaphore::TimedOut &&
        !(dispatcherReply_ &&
          tarrowIsGone(block_, *dispatcherReply_, reply_, ring_, "the tarrow process ended during a parameter call")))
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
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const MLSemaphore::WaitResult r = reply_.wait(timeoutMs < 0 ? timeoutMs : millisecondsLeft(deadline));
        if (r != MLSemaphore::Signalled) return r;
        if (static_cast<std::uint32_t>(block_.get(block::HostCallbackReplySequence)) == sequence) return r;
    }
}

bool HostCallbackForwarder::begin(int timeoutMs) {
    if (!replyOwed_) {
        // A reply that is no one's (a stray release) must not answer this call.
        reply_.wait(0);
        return true;
    }
    const MLSemaphore::WaitResult r = awaitReply(sequence_, timeoutMs);
    if (r == MLSemaphore::TimedOut) return false;
    replyOwed_ = false;
    return true;
}

bool HostCallbackForwarder::finish(std::int32_t opcode, int timeoutMs) {
    block_.set(block::HostCallbackOpcode, opcode);
    block_.set(block::HostCallbackSequence, static_cast<std::int32_t>(++sequence_));
    if (!request_.release()) return false;
    const MLSemaphore::WaitResult r = awaitReply(sequence_, timeoutMs);
    if (r == MLSemaphore::Failed) std::fflush(stdout);
    replyOwed_ = r == MLSemaphore::TimedOut;
    return !replyOwed_;
}

bool HostCallbackForwarder::forward(std::int32_t opcode, std::int32_t index, std::int64_t value, float opt) {
    using namespace block;
    if (!begin(kHostCallbackTimeoutMs)) return false;
    block_.set(HostCallbackIndex, index);
    block_.set(HostCallbackValue, low32(value));
    block_.set(HostCallbackOpt, opt);
    return finish(opcode, kHostCallbackTimeoutMs);
}

}  // namespace kx
