// A crash or a hang of the bridged plug-in, wherever it happens, never takes
// the host down: each row of the table runs a host against a plug-in that
// fails at one place, with crash detection on or off, and states what the
// host sees. The rows wait for the real time-outs (up to 90 s), so they run
// side by side, each with its own bundle and tarrow.
#include "Bundle.h"
#include "MLProcess.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

using namespace kxhost;
using namespace kxtest;
using namespace vst;
using Clock = std::chrono::steady_clock;

namespace {

enum class Fault { Crash, Hang };

struct Row {
    const char* place;  // where kx_fault fails
    Fault fault;
    bool detection;     // CRASH_DETECTION
};

const char* kindText(Fault f) { return f == Fault::Crash ? "crash" : "hang"; }

std::string rowName(const Row& r) {
    return std::string(r.place) + "_" + kindText(r.fault) + (r.detection ? "_detected" : "_undetected");
}

// Every place, both faults, detection on and off; except a hang while the
// plug-in loads or in effOpen: there the host waits by design (300 s for the
// load; effOpen, whose plug-in may legitimately take long, has no time-out of
// its own and is watched by HANG_TIMEOUT instead: hang_test.cpp).
std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (const char* place : {"load", "open", "dispatch", "param", "process", "getchunk", "close"})
        for (Fault fault : {Fault::Hang, Fault::Crash})
            for (bool detection : {true, false}) {
                const std::string p = place;
                if (fault == Fault::Hang && (p == "load" || p == "open")) continue;
                rows.push_back({place, fault, detection});
            }
    // The longest first, so that their time-outs overlap the short rows.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        auto weight = [](const Row& r) {
            const std::string p = r.place;
            if (r.fault == Fault::Crash) return 0;
            return p == "getchunk" ? 3 : p == "close" || p == "dispatch" ? 2 : 1;
        };
        return weight(a) > weight(b);
    });
    return rows;
}

bool brokenLink(TestHost& host) { return host.dispatch(effVendorSpecific, 654987, 998723, nullptr, 0.5f) == 1; }

long long secondsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count();
}

struct RowOutcome {
    std::string failures;                   // empty when all held
    std::vector<MLLoggedMessage> messages;  // the messages the row must show
};

// Runs a row and checks what the host sees, and when.
RowOutcome runRow(const Row& row) {
    RowOutcome out;
    std::ostringstream failures;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures << rowName(row) << ": " << what << "\n";
    };
    Bundle bundle("kx_fault");
    writeText(bundle.path("kx_fault.txt"), std::string(row.place) + ":" + kindText(row.fault) + "\n");
    if (!row.detection) writeText(bundle.path("Z4.Kestrix"), "CRASH_DETECTION 0\n");
    const std::string place = row.place;
    const bool crash = row.fault == Fault::Crash;

    HostConfig config;
    config.keepInvalidEffect = place == "load";
    std::unique_ptr<TestHost> host(new TestHost(config));
    std::string error;
    Clock::time_point t0 = Clock::now();
    if (!host->load(bundle.proxy(), &error)) {
        out.failures = rowName(row) + ": " + error + " after " + std::to_string(secondsSince(t0)) + " s\n";
        return out;
    }
    if (place != "load" && secondsSince(t0) >= 2)  // a slow start-up, for whoever reads a failure
        std::fprintf(stderr, "[%s: start-up took %lld s]\n", rowName(row).c_str(), secondsSince(t0));
    if (place == "load") {
        // A tarrow that dies while the plug-in loads: an invalid effect, long
        // before the 300 s of a load that never ends.
        expect(host->effect()->magic == 0, "a valid effect");
        expect(secondsSince(t0) <= 25, "start-up took " + std::to_string(secondsSince(t0)) + " s");
        out.messages.push_back({"Kestrix", "Could not load the plugin. (" + bundle.path("Z4_x64.dat") + ")"});
    } else {
        host->open();
        host->resume();
    }
    // The message names the plug-in's own unique ID ('KxVa').
    const std::string opcodeMessage = [&] {
        if (crash) return std::string();
        if (place == "dispatch") return std::string("\nDispatcher opcode 3 failed (kx_fault/1266177633).");
        if (place == "getchunk") return std::string("\nDispatcher opcode 23 failed (kx_fault/1266177633).");
        return std::string();
    }();
    if (!opcodeMessage.empty()) out.messages.push_back({"Kestrix", opcodeMessage});

    if (place == "dispatch") {
        expect(host->dispatch(effGetProgram) == 0, "effGetProgram answered");
    } else if (place == "param") {
        expect(host->getParameter(0) == 0.0f, "getParameter answered");
    } else if (place == "process") {
        float l[64], r[64];
        for (int i = 0; i < 64; ++i) l[i] = r[i] = 0.25f;
        float* in[] = {l, r};
        float ol[64], orr[64];
        float* outs[] = {ol, orr};
        for (int b = 0; b < 3; ++b) {
            host->process(ProcessCall::Replacing, reinterpret_cast<void**>(in), reinterpret_cast<void**>(outs), 64);
            expect(ol[0] == 0.25f && orr[63] == 0.25f, "block not bypassed");
        }
    } else if (place == "getchunk") {
        void* data = nullptr;
        expect(host->dispatch(effGetChunk, 1, 0, &data) == 0 && data == nullptr, "a chunk came back");
    }
    if (crash && place != "close" && place != "load") {
        // Once the tarrow is gone every call answers at once, and the link says so.
        expect(brokenLink(*host), "the link is not marked broken");
        const Clock::time_point t1 = Clock::now();
        expect(host->getParameter(0) == 0.0f, "a parameter call on a dead tarrow answered");
        host->dispatch(effGetProgram);
        expect(Clock::now() - t1 < std::chrono::seconds(2), "calls on a dead tarrow still wait");
    }
    // The host closes the plug-in: effClose (30 s for a hung one, then the
    // tarrow is ended by force) and the end request (5 s). Behind a hung call
    // each call waits its own time-out (5 s for each suspend call, 30 s for
    // effClose) before the tarrow is ended.
    t0 = Clock::now();
    host.reset();
    const long long bound = crash ? 8 : 45;
    expect(secondsSince(t0) <= bound, "the close took " + std::to_string(secondsSince(t0)) + " s");
    out.failures = failures.str();
    return out;
}

}  // namespace

TEST(CrashAndHang, NeitherTakesTheHostDown) {
    std::vector<Row> rows = allRows();
    // KESTRIX_CRASH_ROWS=<text> runs only the rows whose name contains it.
    if (const char* only = std::getenv("KESTRIX_CRASH_ROWS")) {
        std::vector<Row> chosen;
        for (const Row& r : rows)
            if (rowName(r).find(only) != std::string::npos) chosen.push_back(r);
        rows.swap(chosen);
    }
    MessageCapture messages;
    PluginRecords records;
    const Clock::time_point start = Clock::now();
    // Rows side by side, so that their time-outs overlap; not so many that
    // the tarrows' start-ups starve each other.
    const size_t kConcurrentRows = 6;
    std::mutex lock;
    size_t next = 0;
    std::string failures;
    std::vector<MLLoggedMessage> expected;
    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (next == rows.size()) return;
                i = next++;
            }
            const RowOutcome outcome = runRow(rows[i]);
            std::lock_guard<std::mutex> guard(lock);
            failures += outcome.failures;
            expected.insert(expected.end(), outcome.messages.begin(), outcome.messages.end());
        }
    };
    std::vector<std::thread> workers;
    for (size_t w = 0; w < kConcurrentRows; ++w) workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();
    EXPECT_TRUE(failures.empty()) << failures;
    std::printf("\n%zu rows done after %lld s\n", rows.size(), secondsSince(start));

    // Every tarrow ends, and the last holder of each name removed it: also
    // the engine's close after a tarrow was killed or crashed.
    for (unsigned pid : records.loadPids()) EXPECT_TRUE(waitForProcessEnd(pid, 20000)) << "tarrow " << pid;
    EXPECT_EQ(namedObjectsLeft(std::to_string(mlCurrentProcessId())), std::vector<std::string>());

    // Exactly the messages of the rows, each once: no message for a call on a
    // dead tarrow, no start-up time-out message for a tarrow that died.
    std::vector<MLLoggedMessage> shown = messages.messages();
    std::sort(expected.begin(), expected.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
}

// Dirty close: the plug-in is not closed and its tarrow is ended by force at
// once (a tarrow left running would end by itself only about 5 s after its
// link). The forced end runs no program by name: with a program called
// TASKKILL in the host's current folder (found there before the system's),
// nothing changes.
class DirtyClose : public ::testing::TestWithParam<bool> {};

TEST_P(DirtyClose, ThePluginIsNotClosedAndTheTarrowIsEnded) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    if (GetParam()) {
        // Any program that ends at once without ending anything: the test host.
        std::filesystem::copy_file(ownProgram("kxhost"), folder.file(programFile("TASKKILL")));
    }
    struct InFolder {
        std::filesystem::path kept = std::filesystem::current_path();
        explicit InFolder(const std::string& path) { std::filesystem::current_path(path); }
        ~InFolder() { std::filesystem::current_path(kept); }
    } inFolder(folder.path());
    PluginRecords records;
    Bundle bundle("kx_effect");
    ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), "DIRTY_CLOSE=1\n"));
    {
        TestHost host;
        std::string error;
        ASSERT_TRUE(host.load(bundle.proxy(), &error)) << error;
        host.open();
    }
    EXPECT_FALSE(records.has("kx_effect dispatcher 1 0 0 0")) << "effClose reached the plug-in";
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    // The host's close waited for the forced end.
    EXPECT_TRUE(waitForProcessEnd(pids[0], 1500)) << "the tarrow was not ended by force";
}

INSTANTIATE_TEST_SUITE_P(HostsFolder, DirtyClose, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithADecoyTaskkill") : std::string("Plain");
                         });

// With crash detection on the heartbeat notices the dead host; without it the
// tarrow's watch of the host process does (before, such a tarrow lived on).
class HostKilled : public ::testing::TestWithParam<bool> {};

TEST_P(HostKilled, TheTarrowEndsItsLinkAndItself) {
    PluginRecords records;
    Bundle bundle("kx_effect");
    if (!GetParam()) {
        ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), "CRASH_DETECTION 0\n"));
    }
    ChildProcess host;
    ASSERT_TRUE(host.start({binDir() + programFile("kxhost"), "hold", bundle.proxy(), "120"}));
    // The host holds once its resume (effMainsChanged 1, after effOpen) has
    // reached the plug-in: by then the link is up and the engine's first beat
    // was given.
    std::vector<unsigned> pids;
    bool resumed = false;
    for (int i = 0; i < 600 && !resumed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        resumed = records.has("kx_effect dispatcher 12 0 1 0");
    }
    ASSERT_TRUE(resumed) << "the host never resumed the plug-in";
    pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    const unsigned hostPid = host.pid();
    host.kill();
    // The heartbeat notices within about 15 s, the exit thread ends the process about 5 s later.
    EXPECT_TRUE(waitForProcessEnd(pids[0], 30000));
    // The tarrow's own closes remove the names; no sweep is needed.
    EXPECT_EQ(namedObjectsLeft(std::to_string(hostPid)), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(CrashDetection, HostKilled, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "On" : "Off");
                         });

// A tarrow killed while the host makes no call: with crash detection on the
// heartbeat (two answers missed, 10 s each) marks the link broken by itself;
// with it off no heartbeat runs, and nothing notices the death before a call
// is made. The off row waits the same bound to see that nothing did.
class IdleTarrowKilled : public ::testing::TestWithParam<bool> {};

TEST_P(IdleTarrowKilled, TheLinkIsMarkedBrokenWithoutACallOnlyWithCrashDetection) {
    const bool detection = GetParam();
    PluginRecords records;
    Bundle bundle("kx_effect");
    if (!detection) {
        ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), "CRASH_DETECTION 0\n"));
    }
    auto host = loadBundle(bundle);
    ASSERT_TRUE(host);
    host->open();
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_FALSE(brokenLink(*host));
    ASSERT_TRUE(killProcess(pids[0]));
    ASSERT_TRUE(waitForProcessEnd(pids[0], 10000));
    // Two missed answers and a beat's period, with room for a busy machine.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(40);
    bool broken = brokenLink(*host);
    while (!broken && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        broken = brokenLink(*host);
    }
    EXPECT_EQ(broken, detection) << (detection ? "the heartbeat did not notice the dead tarrow"
                                               : "the link was marked broken without crash detection");
}

INSTANTIATE_TEST_SUITE_P(CrashDetection, IdleTarrowKilled, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "On" : "Off");
                         });

// A tarrow that stops where it is (every thread halted, as under a debugger
// or on a starved system) answers no heartbeat: after two missed beats
// (about 20 s) the engine marks the link broken, and from then on the host's
// calls answer at once without a message, its blocks are bypassed, and its
// close does not wait for the stopped tarrow.
TEST(Heartbeat, AStoppedTarrowBreaksTheLinkAndHoldsNoCall) {
    PluginRecords records;
    MessageCapture messages;
    Bundle bundle("kx_effect");
    auto host = std::make_unique<TestHost>();
    std::string error;
    ASSERT_TRUE(host->load(bundle.proxy(), &error)) << error;
    host->open();
    host->resume();
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_FALSE(brokenLink(*host));
    if (!stopProcess(pids[0])) GTEST_SKIP() << "this system cannot stop the tarrow's threads";
    struct LetGo {  // the stopped tarrow never outlives the test
        unsigned pid;
        ~LetGo() {
            continueProcess(pid);
            killProcess(pid);
            waitForProcessEnd(pid, 20000);
        }
    } letGo{pids[0]};

    // Bounded: the heartbeat's two 10 s waits and some slack.
    bool broken = false;
    for (int i = 0; i < 900 && !broken; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        broken = brokenLink(*host);
    }
    ASSERT_TRUE(broken) << "the heartbeat did not notice the stopped tarrow";
    EXPECT_EQ(host->getParameter(0), 0.0f);
    EXPECT_EQ(host->dispatch(effGetProgram), 0);
    float l[64], r[64], ol[64], orr[64];
    for (int i = 0; i < 64; ++i) {
        l[i] = r[i] = 0.25f;
        ol[i] = orr[i] = 0.0f;
    }
    float* in[] = {l, r};
    float* outs[] = {ol, orr};
    host->process(ProcessCall::Replacing, reinterpret_cast<void**>(in), reinterpret_cast<void**>(outs), 64);
    EXPECT_TRUE(ol[0] == 0.25f && orr[63] == 0.25f) << "the block was not bypassed";
    host.reset();  // sends nothing to the stopped tarrow
    EXPECT_TRUE(messages.messages().empty());
}
