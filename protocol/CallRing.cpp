// The recent calls of one link.
#include "CallRing.h"

#include "MLLog.h"
#include "OpcodeNames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kx {
namespace {


// The name of a call's opcode or parameter kind, or null when it has none.
const char* callName(CallKind kind, std::int32_t opcode) {
    // Parameter kinds have their own numbering, separate from dispatcher opcodes, so they are
    // named here and not in the opcode table. A kind not listed gives null, and describe() then
    // prints only the number.
    if (kind == CallKind::Parameter) {
        switch (opcode) {
        case 0: return "setParameter";
        case 1: return "getParameter";
        case 2: return "getParameterName";
        case 3: return "getParameterLabel";
        case 4: return "getParameterDisplay";
        case 5: return "getProgramNameIndexed";
        case 6: return "getProgram";
        case 51: return "canDo";
        case 71: return "startProcess";
        default: return nullptr;
        }
    }
    // Dispatcher numbers are named by vst::dispatcherOpcodeName first. 453 gets a name here only
    // when that table has none for it.
    if (const char* name = vst::dispatcherOpcodeName(opcode)) return name;
    return opcode == 453 ? "end request" : nullptr;
}

const char* kindName(CallKind kind) { return kind == CallKind::Parameter ? "parameter" : "dispatcher"; }

// Pending has no text of its own: it falls out of the switch to "waiting". So does any stored
// number outside the enum.
const char* outcomeText(CallOutcome outcome) {
    switch (outcome) {
    case CallOutcome::Answered: return "answered";
    case CallOutcome::TimedOut: return "no reply";
    case CallOutcome::NotSent: return "not sent";
    case CallOutcome::Pending: break;
    }
    return "waiting";
}

}  // namespace

// Tickets count from 1 and pick their slot by (ticket - 1) % kCallRingSize. Ticket 1 and ticket 1
// + kCallRingSize therefore share slot 0, and the later call overwrites the earlier one.
std::uint32_t CallRing::record(CallKind kind, std::int32_t opcode, std::int32_t index, std::int64_t value) {
    std::uint32_t ticket = next_.fetch_add(1, std::memory_order_relaxed) + 1;
    // When the counter wraps, the first fetch_add gives 0. A second fetch_add moves on to 1,
    // because 0 must stay free: finish() takes it as "not recorded" and entries() as "empty slot".
    if (ticket == 0) ticket = next_.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 marks an empty slot
    Slot& s = slots_[(ticket - 1) % kCallRingSize];
    // A slot that another call is writing right now (32 calls behind this
    // one) is not waited for: this call goes unrecorded.
    if (s.busy.exchange(true, std::memory_order_acquire)) return 0;
    // The 64-bit value and time are each stored as two 32-bit atomic halves. entries() rebuilds
    // them with a shift and an or.
    const std::uint64_t v = static_cast<std::uint64_t>(value);
    const std::uint64_t ms = static_cast<std::uint64_t>(mlUnixTimeMs());
    // The serial is cleared, and fenced, before any field changes. A reader that catches the slot
    // half-written then sees serial 0 or a changed serial, and drops the entry.
    s.serial.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.kind.store(static_cast<std::int32_t>(kind), std::memory_order_relaxed);
    s.opcode.store(opcode, std::memory_order_relaxed);
    s.index.store(index, std::memory_order_relaxed);
    s.valueLow.store(static_cast<std::uint32_t>(v), std::memory_order_relaxed);
    s.valueHigh.store(static_cast<std::uint32_t>(v >> 32), std::memory_order_relaxed);
    s.msLow.store(static_cast<std::uint32_t>(ms), std::memory_order_relaxed);
    s.msHigh.store(static_cast<std::uint32_t>(ms >> 32), std::memory_order_relaxed);
    s.outcome.store(static_cast<std::int32_t>(CallOutcome::Pending), std::memory_order_relaxed);
    // The ticket is published last, with release. A reader that acquires it also sees every field
    // written above; only after that is the slot freed for others.
    s.serial.store(ticket, std::memory_order_release);
    s.busy.store(false, std::memory_order_release);
    return ticket;
}

// Ticket 0 (a call that went unrecorded) is ignored. A slot busy right now loses the outcome
// rather than waiting. If a later call, kCallRingSize tickets on, has taken the slot, the serial
// check keeps this outcome off that call.
void CallRing::finish(std::uint32_t ticket, CallOutcome outcome) {
    if (ticket == 0) return;
    Slot& s = slots_[(ticket - 1) % kCallRingSize];
    if (s.busy.exchange(true, std::memory_order_acquire)) return;
    if (s.serial.load(std::memory_order_relaxed) == ticket)
        s.outcome.store(static_cast<std::int32_t>(outcome), std::memory_order_relaxed);
    s.busy.store(false, std::memory_order_release);
}

// A null reason returns without claiming, so a later caller can still set one. The pointer is
// stored as given, so the text must outlive the ring.
void CallRing::noteBroken(const char* reason, std::uint32_t processId) {
    // The first caller wins; the reason is published after its process id.
    if (!reason || claimed_.exchange(true, std::memory_order_acq_rel)) return;
    reasonProcess_.store(processId, std::memory_order_relaxed);
    reason_.store(reason, std::memory_order_release);
}

// The text is copied into reasonText_ and cut to that buffer's size by snprintf. This shares
// claimed_ with noteBroken, so whichever form comes first is the only reason kept.
void CallRing::noteBrokenText(const std::string& reason, std::uint32_t processId) {
    if (claimed_.exchange(true, std::memory_order_acq_rel)) return;
    std::snprintf(reasonText_, sizeof reasonText_, "%s", reason.c_str());
    reasonProcess_.store(processId, std::memory_order_relaxed);
    reason_.store(reasonText_, std::memory_order_release);
}

const char* CallRing::opcodeName(std::int32_t opcode) { return callName(CallKind::Dispatcher, opcode); }

// The reason is cleared before claimed_ is released, so a new break can write a fresh one.
// reported_ is reset so that break is logged again. The slots stay as they are: earlier calls
// still appear in the next report.
void CallRing::startAgain() {
    reason_.store(nullptr, std::memory_order_release);
    reasonProcess_.store(0, std::memory_order_relaxed);
    reported_.store(false);
    claimed_.store(false, std::memory_order_release);
}

std::vector<CallRing::Entry> CallRing::entries() const {
    std::vector<Entry> out;
    out.reserve(kCallRingSize);
    for (const Slot& s : slots_) {
        if (s.busy.load(std::memory_order_acquire)) continue;
        // The read is lock-free: a slot that is busy or empty is skipped. Otherwise its fields are
        // copied and busy and the serial are checked again after the fence.
        const std::uint32_t before = s.serial.load(std::memory_order_acquire);
        if (before == 0) continue;
        Entry e;
        e.serial = before;
        e.kind = static_cast<CallKind>(s.kind.load(std::memory_order_relaxed));
        e.opcode = s.opcode.load(std::memory_order_relaxed);
        e.index = s.index.load(std::memory_order_relaxed);
        e.value = static_cast<std::int64_t>(static_cast<std::uint64_t>(s.valueLow.load(std::memory_order_relaxed)) |
                                            static_cast<std::uint64_t>(s.valueHigh.load(std::memory_order_relaxed)) << 32);
        e.unixMs = static_cast<std::int64_t>(static_cast<std::uint64_t>(s.msLow.load(std::memory_order_relaxed)) |
                                             static_cast<std::uint64_t>(s.msHigh.load(std::memory_order_relaxed)) << 32);
        e.outcome = static_cast<CallOutcome>(s.outcome.load(std::memory_order_relaxed));
        std::atomic_thread_fence(std::memory_order_acquire);
        // An entry rewritten meanwhile is left out rather than shown mixed.
        if (s.busy.load(std::memory_order_relaxed) || s.serial.load(std::memory_order_relaxed) != before) continue;
        out.push_back(e);
    }
    // Sorting by serial puts the entries oldest first, whatever slots they sit in.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.serial < b.serial; });
    return out;
}

std::string CallRing::describe(const Entry& e) {
    // A line reads like "call 7 <time> dispatcher opcode 12 (name) index 0 value 1: answered". The
    // name in brackets appears only when callName() knows one.
    std::string line = "call " + std::to_string(e.serial) + " " + mlLogTimeText(e.unixMs) + " " + kindName(e.kind);
    if (e.kind == CallKind::Parameter) {
        // A parameter call's value is a float, recorded as its bits.
        const std::uint32_t bits = static_cast<std::uint32_t>(e.value);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        char text[48];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
        line += " kind " + std::to_string(e.opcode);
        if (const char* name = callName(e.kind, e.opcode)) line += std::string(" (") + name + ")";
        line += " index " + std::to_string(e.index) + " value " + text;
    } else {
        line += " opcode " + std::to_string(e.opcode);
        if (const char* name = callName(e.kind, e.opcode)) line += std::string(" (") + name + ")";
        line += " index " + std::to_string(e.index) + " value " + std::to_string(e.value);
    }
    return line + ": " + outcomeText(e.outcome);
}

std::vector<std::string> CallRing::brokenReport() const {
    std::vector<std::string> lines;
    const char* reason = reason_.load(std::memory_order_acquire);
    // With no reason noted, the link is not reported broken and the list is empty. A process id of
    // 0 is left out of the head line.
    if (!reason) return lines;
    std::string head = std::string("link broken: ") + reason;
    if (const std::uint32_t pid = reasonProcess_.load(std::memory_order_relaxed))
        head += " (tarrow pid " + std::to_string(pid) + ")";
    lines.push_back(head);
    const std::vector<Entry> calls = entries();
    if (calls.empty()) {
        lines.push_back("no calls crossed the link");
        return lines;
    }
    lines.push_back("the last " + std::to_string(calls.size()) + " calls across the link, oldest first:");
    for (const Entry& e : calls) lines.push_back(describe(e));
    return lines;
}

bool CallRing::reportBroken(const std::string& linkName) {
    // The exchange on reported_ lets only one caller log each break, until startAgain(). An
    // exception from logging is swallowed: the break still counts as reported and true is
    // returned.
    if (!broken() || reported_.exchange(true)) return false;
    try {
        mlLogLines(linkName.c_str(), brokenReport());
    } catch (...) {
    }
    return true;
}

}  // namespace kx
