// The recent calls of a link (CallRing): what is kept, in which order, the
// first reason of a break, and the report written to the user's log once.
#include "CallRing.h"
#include "MLLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace kx;
using namespace kxtest;

// Records kCallRingSize + 9 calls; only the newest kCallRingSize must remain, oldest first, with
// serials counting from 1 and outcomes alternating by parity.
TEST(CallRing, KeepsTheLastCallsOldestFirst) {
    CallRing ring;
    EXPECT_TRUE(ring.entries().empty());
    const int kCalls = kCallRingSize + 9;
    for (int i = 1; i <= kCalls; ++i) {
        // The value is shifted 40 bits so it survives only if the entry keeps all 64 bits; the
        // negative index catches a lost sign.
        const std::uint32_t t = ring.record(CallKind::Dispatcher, i, -i, std::int64_t(i) << 40);
        ring.finish(t, i % 2 ? CallOutcome::Answered : CallOutcome::TimedOut);
    }
    const std::vector<CallRing::Entry> entries = ring.entries();
    ASSERT_EQ(entries.size(), static_cast<size_t>(kCallRingSize));
    for (size_t k = 0; k < entries.size(); ++k) {
        // The oldest kept call is the tenth: with kCalls = kCallRingSize + 9, k = 0 gives i = 9 +
        // 1 = 10.
        const int i = kCalls - kCallRingSize + 1 + static_cast<int>(k);
        EXPECT_EQ(entries[k].serial, static_cast<std::uint32_t>(i));
        EXPECT_EQ(entries[k].opcode, i);
        EXPECT_EQ(entries[k].index, -i);
        EXPECT_EQ(entries[k].value, std::int64_t(i) << 40);
        EXPECT_EQ(entries[k].outcome, i % 2 ? CallOutcome::Answered : CallOutcome::TimedOut);
    }
}

// After kCallRingSize more records the first call's slot holds a newer call; finishing by the old
// serial must leave it, so every entry stays Pending.
TEST(CallRing, FinishingAReusedEntryLeavesItsNewCallAlone) {
    CallRing ring;
    const std::uint32_t first = ring.record(CallKind::Dispatcher, 1, 0, 0);
    for (int i = 0; i < kCallRingSize; ++i) ring.record(CallKind::Parameter, 2, i, 0);
    ring.finish(first, CallOutcome::TimedOut);  // its slot now holds a later call
    for (const CallRing::Entry& e : ring.entries()) EXPECT_EQ(e.outcome, CallOutcome::Pending) << e.serial;
}

// describe prints the serial, the time, the kind, the opcode with its name in parentheses when it
// has one, the index, the value and an outcome word; a parameter value prints as the float its
// bits hold, so 0x3F000000 reads 0.5.
TEST(CallRing, Describe) {
    struct Row {
        CallRing::Entry entry;
        const char* tail;  // after the time
    } rows[] = {
        {{7, CallKind::Dispatcher, 3, 0, 0, 0, CallOutcome::TimedOut},
         " dispatcher opcode 3 (effGetProgram) index 0 value 0: no reply"},
        {{8, CallKind::Dispatcher, 23, 1, -5, 0, CallOutcome::Answered},
         " dispatcher opcode 23 (effGetChunk) index 1 value -5: answered"},
        {{9, CallKind::Parameter, 1, 4, 0x3F000000, 0, CallOutcome::Pending},
         " parameter kind 1 (getParameter) index 4 value 0.5: waiting"},
        {{10, CallKind::Dispatcher, 453, 0, 0, 0, CallOutcome::NotSent},
         " dispatcher opcode 453 (end request) index 0 value 0: not sent"},
        {{11, CallKind::Dispatcher, 79, 0, 0, 0, CallOutcome::Answered},
         " dispatcher opcode 79 (effGetNumMidiOutputChannels) index 0 value 0: answered"},
        {{12, CallKind::Dispatcher, 80, 2, 3, 0, CallOutcome::Answered}, " dispatcher opcode 80 index 2 value 3: answered"},
        {{13, CallKind::Parameter, 9, 0, 0, 0, CallOutcome::Answered}, " parameter kind 9 index 0 value 0: answered"},
    };
    for (const Row& r : rows) {
        // Every entry's time is zero, so the expected head is built with mlLogTimeText(0).
        const std::string head = "call " + std::to_string(r.entry.serial) + " " + mlLogTimeText(0);
        EXPECT_EQ(CallRing::describe(r.entry), head + r.tail);
    }
}

// The log file is chosen through KESTRIX_LOG_ENV before the ring exists; reportBroken writes only
// after a break was noted, and only once.
TEST(CallRing, TheFirstReasonIsKeptAndReportedOnce) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("ring.log");
    setEnv(KESTRIX_LOG_ENV, path.c_str());
    CallRing ring;
    EXPECT_FALSE(ring.reportBroken("link-x")) << "nothing broke yet";
    ring.record(CallKind::Dispatcher, 0, 0, 0);
    ring.finish(ring.record(CallKind::Dispatcher, 3, 0, 0), CallOutcome::TimedOut);
    // Only the first noteBroken sticks: the later reason and pid 1 must not reach the report.
    ring.noteBroken("the first reason", 4321);
    ring.noteBroken("a later reason", 1);
    EXPECT_TRUE(ring.broken());
    EXPECT_TRUE(ring.reportBroken("link-x"));
    EXPECT_FALSE(ring.reportBroken("link-x")) << "reported twice";
    setEnv(KESTRIX_LOG_ENV, nullptr);

    const std::vector<std::string> lines = readLines(path);
    // Four lines: the reason, a header counting the two calls, and one line per call; the
    // unfinished first call still shows as waiting.
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> texts = {
        "link broken: the first reason (tarrow pid 4321)",
        "the last 2 calls across the link, oldest first:",
        " dispatcher opcode 0 (effOpen) index 0 value 0: waiting",
        " dispatcher opcode 3 (effGetProgram) index 0 value 0: no reply",
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(" link-x "), std::string::npos) << lines[i];
        // Only line ends are compared, since the start of each line carries the link name and
        // other prefix text.
        EXPECT_EQ(lines[i].substr(lines[i].size() - texts[i].size()), texts[i]) << lines[i];
    }
}

// Threads that record at once each get an entry of their own.
TEST(CallRing, ConcurrentCallsGetEntriesOfTheirOwn) {
    // Two threads record and finish 10000 calls each at once; the ring must end full, with
    // distinct serials and consistent entries.
    CallRing ring;
    const int kPerThread = 10000;
    auto writer = [&ring](CallKind kind) {
        for (int i = 0; i < kPerThread; ++i) ring.finish(ring.record(kind, i, i, i), CallOutcome::Answered);
    };
    std::thread a(writer, CallKind::Dispatcher), b(writer, CallKind::Parameter);
    a.join();
    b.join();
    const std::vector<CallRing::Entry> entries = ring.entries();
    ASSERT_EQ(entries.size(), static_cast<size_t>(kCallRingSize));
    std::set<std::uint32_t> serials;
    for (const CallRing::Entry& e : entries) {
        serials.insert(e.serial);
        // Serials reach 2 * kPerThread in total, so kept entries must be recent; the 4 *
        // kCallRingSize margin allows for the threads' interleaving.
        EXPECT_GT(e.serial, static_cast<std::uint32_t>(2 * kPerThread - 4 * kCallRingSize));
        // The writer passes the same i as opcode, index and value, so an entry mixing two calls
        // would break these equalities.
        EXPECT_EQ(e.opcode, e.index);
        EXPECT_EQ(e.value, e.index);
    }
    EXPECT_EQ(serials.size(), entries.size());
}
