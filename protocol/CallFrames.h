// The call frames of the shared plug-in data block: the dispatcher call and the
// parameter call (engine to tarrow), and the host callback (tarrow to engine).
//
// Each frame is a request/reply semaphore pair over fixed fields of the block:
// the caller writes its inputs, releases the request semaphore and waits on the
// reply with a time-out; the server waits without limit, executes, writes the
// results and releases the reply. The caller's lock keeps one call per frame in
// flight; a dispatcher call and a parameter call may be in flight together.
//
// The frames neither own the block nor the semaphores: the EngineLink or
// TarrowLink of the link does, and outlives its frames.
#pragma once

#include "CallRing.h"
#include "CallRoutes.h"
#include "LinkNames.h"
#include "PluginBlock.h"

#include "MLSemaphore.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kx {

inline constexpr int kParameterCallTimeoutMs = 5000;
inline constexpr int kHostCallbackTimeoutMs = 5000;
inline constexpr int kWaitForever = -1;

// The process id of the last tarrow found dead by any link of this process
// (0 when none). [any-thread]
std::uint32_t lastDeadTarrowProcessId();

// Crash check shared by the engine's call paths: when the tarrow process (id in
// the block) no longer exists, remembers its id, marks the link broken, releases
// the dispatcher and parameter replies (1 and 5) so that no caller stays
// blocked, and returns true. Returns false while the tarrow lives. With a
// ring, the break is noted there with reason (a string literal).
// [any-thread], also the audio thread
bool tarrowIsGone(const PluginBlockView& block, MLSemaphore& dispatcherReply, MLSemaphore& paramReply,
                  CallRing* ring = nullptr, const char* reason = "the tarrow process is gone");

// Waits on an engine-side semaphore for the tarrow; a long wait (over a
// second, or without limit: kWaitForever) gives up early, as a time-out, once
// the tarrow process (id in the block) is gone or the link broke.
// [any-thread]
MLSemaphore::WaitResult waitWatchingTarrow(MLSemaphore& semaphore, const PluginBlockView& block, int timeoutMs);

// A plug-in that leaves a call unanswered: the setting HANG_TIMEOUT (block
// HangTimeout, seconds) says what happens. 0: after kHangQuestionAfterMs the
// user is asked whether to end it, and asked again kHangQuestionAgainMs
// after each No; N > 0: it is ended after N s without asking.
inline constexpr int kHangQuestionAfterMs = 10000;
inline constexpr int kHangQuestionAgainMs = 30000;
inline constexpr std::int32_t kMaxHangTimeoutSeconds = 3600;

// The HANG_TIMEOUT of the link in seconds (0 when the block holds no valid value).
std::int32_t hangTimeoutSeconds(const PluginBlockView& block);

// How long the tarrow's main thread has been in the plug-in, by the tarrow's
// own account (MainThreadCall*), in ms; -1 when it is in no call or the
// account is not credible. *opcode: what it runs. [any-thread]
std::int64_t tarrowMainThreadBusyMs(const PluginBlockView& block, std::int32_t* opcode);

// What the engine does about a plug-in that does not answer: implemented by
// the effect, called on the thread that waits (never an audio thread).
class HangWatch {
public:
    virtual ~HangWatch() = default;
    // Asks the user whether to end the plug-in, which has not answered opcode
    // for seconds; true for Yes.
    virtual bool askToEnd(std::int32_t opcode, int seconds) = 0;
    // Ends the plug-in's process: the link breaks, every wait on it returns.
    virtual void endHung(std::int32_t opcode, int seconds) = 0;
};

// A caller's hold of its frame for one call: the frame's lock, and which
// thread holds it. A nested call (see CallRoutes.h) on the thread that holds
// the frame already takes nothing. [any-thread]
class FrameGuard {
public:
    FrameGuard(std::mutex& lock, std::atomic<std::thread::id>& owner, bool nested);
    ~FrameGuard();
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

private:
    std::atomic<std::thread::id>& owner_;
    std::unique_lock<std::mutex> lock_;
    std::thread::id previous_;
};

// Where an engine caller serves the host callbacks the plug-in makes inside
// its calls (see CallRoutes.h): the host-callback reply semaphore (3) and the
// effect that serves them. Without it (no callbackReply) such requests are
// neither expected nor served.
struct CallbackRoutes {
    MLSemaphore* callbackReply = nullptr;
    RoutedCallbackServer* server = nullptr;
};

// Engine side of the dispatcher frame.
class DispatcherCaller {
public:
    DispatcherCaller(const PluginBlockView& block, MLSemaphore& request, MLSemaphore& reply, MLSemaphore& paramReply)
        : block_(block), request_(request), reply_(reply), paramReply_(paramReply) {}

    // The plug-in's unique ID, named in the time-out message.
    void setUniqueId(std::int32_t id) { uniqueId_.store(id, std::memory_order_relaxed); }
    // Where the calls sent are recorded (set before the first call; null: nowhere).
    void setRing(CallRing* ring) { ring_ = ring; }
    // Who is asked about, and ends, a plug-in that leaves a call without a
    // time-out of its own unanswered (set before the first call; null: such
    // calls wait as long as the tarrow lives).
    void setHangWatch(HangWatch* watch) { hangWatch_ = watch; }
    // Serves the host callbacks the plug-in makes inside these calls on the
    // calling thread (set before the first call). A call made on a thread
    // that serves such a callback for this link goes to the plug-in thread
    // that waits for the callback's answer.
    void setCallbackRoutes(const CallbackRoutes& routes) { routes_ = routes; }
    // Whether a call waits for its reply right now (its own time-out or the
    // hang watch decides about a plug-in that does not answer). [any-thread]
    bool waiting() const { return waiting_.load(std::memory_order_acquire); }

    // Sends opcode alone, or with index and value (the low 32 bits of value
    // travel). Returns whether the reply came: false at once when the link is
    // broken or the plug-in is not loaded; false after a time-out, with the
    // message "\nDispatcher opcode %d failed (%s/%d)." (caption "Kestrix")
    // when the tarrow still runs, silently (link broken) when it died.
    // timeoutMs -1: no time-out of its own; with a hang watch (setHangWatch)
    // the call is watched: after HANG_TIMEOUT seconds without an answer, or
    // when the user answers Yes to the question, the plug-in is ended and
    // the call returns false; without one it waits as long as the tarrow
    // lives. Payload slots are written by the caller before, results read
    // after the call. After a time-out the tarrow still owes the reply of the
    // late call: the next call waits for it first (within its own time-out,
    // 5 s for a call without one) so that no reply is taken for another
    // call's. [any-thread]
    bool send(std::int32_t opcode, int timeoutMs);
    bool send(std::int32_t opcode, std::int32_t index, std::int64_t value, int timeoutMs);
    // The same without the message on a time-out (effEditOpen, effIdle).
    bool sendSilent(std::int32_t opcode, int timeoutMs);
    bool sendSilent(std::int32_t opcode, std::int32_t index, std::int64_t value, int timeoutMs);

private:
    bool call(std::int32_t opcode, bool withArgs, std::int32_t index, std::int64_t value, int timeoutMs, bool silent);
    // Waits for the reply; a long wait (or one without limit) gives up early,
    // as a time-out, once the tarrow process is gone or the link broke: a dead
    // tarrow never answers, and without crash detection nothing else would
    // wake the caller before its time-out.
    MLSemaphore::WaitResult waitForReply(int timeoutMs);
    // The wait of a call without a time-out of its own, with a hang watch:
    // asks or ends as HANG_TIMEOUT says; a time-out once it ended the plug-in.
    MLSemaphore::WaitResult waitWatchingHang(std::int32_t opcode);

    PluginBlockView block_;
    MLSemaphore& request_;
    MLSemaphore& reply_;
    MLSemaphore& paramReply_;
    std::atomic<std::int32_t> uniqueId_{0};
    CallRing* ring_ = nullptr;
    HangWatch* hangWatch_ = nullptr;
    CallbackRoutes routes_;
    std::atomic<bool> waiting_{false};
    std::mutex lock_;
    std::atomic<std::thread::id> lockOwner_{};
    // A call timed out while the tarrow lives: its reply is still to come, and
    // the next call is sent only after it (under lock_).
    bool replyOwed_ = false;
};

// Engine side of the parameter frame (time-out 5000 ms, never a message).
class ParameterCaller {
public:
    ParameterCaller(const PluginBlockView& block, MLSemaphore& request, MLSemaphore& reply)
        : block_(block), request_(request), reply_(reply) {}
    // With the dispatcher reply, a time-out on a gone tarrow breaks the link
    // and wakes a waiting dispatcher call too.
    ParameterCaller(const PluginBlockView& block, MLSemaphore& request, MLSemaphore& reply,
                    MLSemaphore& dispatcherReply)
        : block_(block), request_(request), reply_(reply), dispatcherReply_(&dispatcherReply) {}

    // One call of kind (block::ParamFrameKind) with index and value. For the
    // text kinds (name, label, display) the text is copied to textOut when the
    // link is intact. Returns whether the reply came. [any-thread]
    bool call(std::int32_t kind, std::int32_t index, float value, std::string* textOut = nullptr);
    // Where the calls sent are recorded (set before the first call; null: nowhere).
    // The value is recorded as the float's bits.
    void setRing(CallRing* ring) { ring_ = ring; }
    // As DispatcherCaller::setCallbackRoutes.
    void setCallbackRoutes(const CallbackRoutes& routes) { routes_ = routes; }

private:
    PluginBlockView block_;
    MLSemaphore& request_;
    MLSemaphore& reply_;
    std::mutex lock_;
    std::atomic<std::thread::id> lockOwner_{};
    MLSemaphore* dispatcherReply_ = nullptr;
    CallRing* ring_ = nullptr;
    CallbackRoutes routes_;
    bool replyOwed_ = false;  // as in DispatcherCaller
};

// Tarrow side of the host-callback frame.
//
// Each request carries a number (HostCallbackSequence) that the engine copies
// into HostCallbackReplySequence before it releases the reply, so that a reply
// is only ever taken for the request it answers. A request that timed out is
// still owed its reply: its inputs stay untouched until that reply came, and
// the next request waits for it first, within its own time-out.
//
// A request made inside a call of the engine goes to the engine thread that
// waits for that call (route, see CallRoutes.h); while it waits for the
// answer, the thread runs the calls the host makes inside the callback.
//
// Not thread-safe: the caller holds the link's host-callback lock from
// begin() to the end of finish(), so one request is in the frame at a time;
// the lock is recursive, for the requests of nested calls on the same thread,
// which are answered before the request they are nested in.
class HostCallbackForwarder {
public:
    HostCallbackForwarder(const PluginBlockView& block, MLSemaphore& request, MLSemaphore& reply)
        : block_(block), request_(request), reply_(reply) {}

    // Frees the frame for a new request: waits up to timeoutMs (-1 without
    // limit) for the reply of a request that timed out earlier. False when the
    // engine still serves that request: the caller must not write the frame's
    // inputs, and its call counts as not answered.
    bool begin(int timeoutMs);
    // Sends the request whose inputs the caller wrote after begin(), with a
    // new number, and waits up to timeoutMs (-1 without limit) for its reply.
    // A time-out counts as not answered (false), a failed wait as answered.
    // The result is in block::HostCallbackResult.
    // route: the call the request is made in (kRouteNone: none, the
    // engine's host-callback thread serves it).
    bool finish(std::int32_t opcode, int timeoutMs, CallRoute route = kRouteNone);
    // begin() and finish() of one call with its arguments (value: low 32
    // bits), each waiting kHostCallbackTimeoutMs.
    bool forward(std::int32_t opcode, std::int32_t index, std::int64_t value, float opt,
                 CallRoute route = kRouteNone);
    // The reply semaphores of the calls a request may be routed to (1, 5, 8)
    // and who runs nested calls (set before the first request; without them
    // every request goes to the host-callback thread).
    void setRoutes(MLSemaphore* dispatcherReply, MLSemaphore* paramReply, MLSemaphore* audioReply,
                   NestedCallRunner* runner) {
        routeWake_[kRouteDispatcher] = dispatcherReply;
        routeWake_[kRouteParameter] = paramReply;
        routeWake_[kRouteAudio] = audioReply;
        runner_ = runner;
    }

private:
    // Waits for the reply numbered sequence; replies of other numbers (late
    // answers of requests given up) are passed over.
    MLSemaphore::WaitResult awaitReply(std::uint32_t sequence, int timeoutMs);

    PluginBlockView block_;
    MLSemaphore& request_;
    MLSemaphore& reply_;
    MLSemaphore* routeWake_[4] = {nullptr, nullptr, nullptr, nullptr};
    NestedCallRunner* runner_ = nullptr;
    std::uint32_t sequence_ = 0;
    // The number of the request that timed out while replyOwed_.
    std::uint32_t owedSequence_ = 0;
    bool replyOwed_ = false;
};

}  // namespace kx
