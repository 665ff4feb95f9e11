// The recent calls of one link, for the user's log: the last kCallRingSize
// calls that the engine sent across the link (dispatcher calls with opcode,
// index and value; parameter calls with their kind, index and value), each with
// the wall-clock time it was sent and how it ended. When the link breaks, the
// first reason given is kept; reportBroken() then writes the reason and the
// calls, oldest first, to the log, once.
//
// Recording is a few relaxed atomic stores into a fixed array: no lock, no
// allocation, no system call beyond reading the clock, so any thread may
// record, and noteBroken() may be called on an audio thread. reportBroken()
// and lines() allocate and write the log: never on an audio thread.
//
// Audio blocks are not recorded.
//
// Calls recorded by two threads at once each get their own entry. A call
// whose entry is still being written by a call 32 places before it goes
// unrecorded rather than wait; an entry being written while the ring is read
// is left out of that reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kx {

inline constexpr int kCallRingSize = 32;

enum class CallKind : std::int32_t {
    Dispatcher = 1,  // opcode: the VST opcode
    Parameter = 2    // opcode: the parameter frame's kind (block::kParam...)
};

enum class CallOutcome : std::int32_t {
    Pending = 0,   // sent, no reply (yet)
    Answered = 1,
    TimedOut = 2,  // the wait gave up (a time-out, or the tarrow was found gone)
    NotSent = 3    // the request could not be signalled
};

class CallRing {
public:
    struct Entry {
        std::uint32_t serial = 0;  // 1 for the first call of the link
        CallKind kind = CallKind::Dispatcher;
        std::int32_t opcode = 0;
        std::int32_t index = 0;
        std::int64_t value = 0;
        std::int64_t unixMs = 0;   // when it was sent
        CallOutcome outcome = CallOutcome::Pending;
    };

    CallRing() = default;
    CallRing(const CallRing&) = delete;
    CallRing& operator=(const CallRing&) = delete;

    // Records a call about to be sent; the ticket names it to finish().
    // [any-thread]
    std::uint32_t record(CallKind kind, std::int32_t opcode, std::int32_t index, std::int64_t value);
    // How the call of that ticket ended (ignored when its entry was reused).
    // [any-thread]
    void finish(std::uint32_t ticket, CallOutcome outcome);

    // The link broke: keeps the first reason (a string literal, it is kept as
    // a pointer) and a process id it names (0: none). [any-thread], also the
    // audio thread.
    void noteBroken(const char* reason, std::uint32_t processId);
    // The same with a reason made at run time, which is copied (at most
    // kReasonTextSize - 1 bytes). Not on an audio thread.
    void noteBrokenText(const std::string& reason, std::uint32_t processId);
    bool broken() const { return reason_.load(std::memory_order_acquire) != nullptr; }
    // A new link took the broken one's place (a restart): the next break is
    // noted and reported again; the recorded calls stay. Only while no other
    // thread uses the ring.
    void startAgain();

    // The VST 2.4 name of a dispatcher opcode ("effMainsChanged"), or null.
    static const char* opcodeName(std::int32_t opcode);

    // The recorded calls, oldest first.
    std::vector<Entry> entries() const;
    // The log's text of the break and the calls: "link broken: <reason>"
    // followed by one line per call, oldest first.
    std::vector<std::string> brokenReport() const;
    // Writes brokenReport() to the user's log under the link's name, the first
    // time it is called after noteBroken(); false when there was nothing (yet)
    // or it was written before. Not on an audio thread.
    bool reportBroken(const std::string& linkName);

    // One call as a log line, e.g.
    //   "call 7 2026-12-13 07:40:01.123 dispatcher opcode 3 (effGetProgram) index 0 value 0: no reply"
    //   "call 8 2026-12-13 07:40:01.125 parameter kind 0 (setParameter) index 1 value 0.75: answered"
    static std::string describe(const Entry& e);

private:
    struct Slot {
        std::atomic<bool> busy{false};         // a call is being written or finished
        std::atomic<std::uint32_t> serial{0};  // 0: empty or being written
        std::atomic<std::int32_t> kind{0}, opcode{0}, index{0}, outcome{0};
        std::atomic<std::uint32_t> valueLow{0}, valueHigh{0}, msLow{0}, msHigh{0};
    };
    Slot slots_[kCallRingSize];
    std::atomic<std::uint32_t> next_{0};
    std::atomic<bool> claimed_{false};
    std::atomic<const char*> reason_{nullptr};
    static constexpr std::size_t kReasonTextSize = 160;
    char reasonText_[kReasonTextSize] = {};
    std::atomic<std::uint32_t> reasonProcess_{0};
    std::atomic<bool> reported_{false};
};

}  // namespace kx
