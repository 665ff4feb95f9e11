// A crash or a hang of the bridged plug-in, wherever it happens, never takes
// the host down: each row of the table runs a host against a plug-in that
// fails at one place, with crash detection on or off, and states what the
// host sees. The rows wait for the real time-outs (up to 90 s), so they run
// side by side, each with its own bundle and tarrow.
#include "Bundle.h"
#include "ChildProcess.h"
#include "MLObjectNames.h"
#include "MLProcess.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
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
    // What the host must see.
    const char* message;  // the one message shown, "" for none
};

const char* kindText(Fault f) { return f == Fault::Crash ? "crash" : "hang"; }

std::string rowName(const Row& r) {
    return std::string(r.place) + "_" + kindText(r.fault) + (r.detection ? "_detected" : "_undetected");
}

bool brokenLink(TestHost& host) { return host.dispatch(effVendorSpecific, 654987, 998723, nullptr, 0.5f) == 1; }

// Runs a row; returns what went wrong, empty when all held.
std::string runRow(const Row& row) {
    std::ostringstream failures;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures << rowName(row) << ": " << what << "\n";
    };
    Bundle bundle("kx_fault");
    writeText(bundle.path("kx_fault.txt"), std::string(row.place) + ":" + kindText(row.fault) + "\n");
    if (!row.detection) writeText(bundle.path("Z4.Kestrix"), "CRASH_DETECTION 0\n");

    std::unique_ptr<TestHost> host(new TestHost);
    std::string error;
    if (!host->load(bundle.proxy(), &error)) return rowName(row) + ": " + error + "\n";
    host->open();
    host->resume();
    const std::string place = row.place;
    const bool crash = row.fault == Fault::Crash;

    if (place == "dispatch") {
        expect(host->dispatch(effGetProgram) == 0, "effGetProgram answered");
    } else if (place == "param") {
        expect(host->getParameter(0) == 0.0f, "getParameter answered");
    } else if (place == "process") {
        float l[64], r[64];
        for (int i = 0; i < 64; ++i) l[i] = r[i] = 0.25f;
        float* in[] = {l, r};
        float ol[64], orr[64];
        float* out[] = {ol, orr};
        for (int b = 0; b < 3; ++b) {
            host->process(ProcessCall::Replacing, reinterpret_cast<void**>(in), reinterpret_cast<void**>(out), 64);
            expect(ol[0] == 0.25f && orr[63] == 0.25f, "block not bypassed");
        }
    } else if (place == "getchunk") {
        void* data = nullptr;
        expect(host->dispatch(effGetChunk, 1, 0, &data) == 0 && data == nullptr, "a chunk came back");
    }
    if (crash && place != "close") {
        // Once the tarrow is gone every call answers at once, and the link says so.
        expect(brokenLink(*host), "the link is not marked broken");
        const Clock::time_point t0 = Clock::now();
        expect(host->getParameter(0) == 0.0f, "a parameter call on a dead tarrow answered");
        host->dispatch(effGetProgram);
        expect(Clock::now() - t0 < std::chrono::seconds(2), "calls on a dead tarrow still wait");
    }
    host.reset();  // the host closes the plug-in: effClose, the end request
    return failures.str();
}

}  // namespace

TEST(CrashAndHang, NeitherTakesTheHostDown) {
#ifdef _WIN32
    // Under Wine a 32-bit process that faults goes into Wine's own handling
    // of unhandled exceptions and does not end in time here, so the rows with
    // a crashing plug-in cannot run; dirty close and a killed host are tested
    // under Wine below, and the whole table runs natively on Linux.
    GTEST_SKIP() << "Wine does not end a faulting 32-bit process promptly";
#endif
    const std::vector<Row> rows = {
        {"getchunk", Fault::Hang, false, "\nDispatcher opcode 23 failed (kx_fault/1398233652)."},
        {"dispatch", Fault::Hang, true, "\nDispatcher opcode 3 failed (kx_fault/1398233652)."},
        {"close", Fault::Hang, true, ""},        {"close", Fault::Hang, false, ""},
        {"open", Fault::Crash, true, ""},        {"open", Fault::Crash, false, ""},
        {"dispatch", Fault::Crash, true, ""},    {"dispatch", Fault::Crash, false, ""},
        {"param", Fault::Crash, true, ""},       {"param", Fault::Crash, false, ""},
        {"param", Fault::Hang, false, ""},
        {"process", Fault::Crash, true, ""},     {"process", Fault::Crash, false, ""},
        {"process", Fault::Hang, true, ""},
        {"getchunk", Fault::Crash, true, ""},    {"close", Fault::Crash, true, ""},
    };
    MessageCapture messages;
    PluginRecords records;
    const Clock::time_point start = Clock::now();
    // KESTRIX_CRASH_ROWS=<text> runs only the rows whose name contains it.
    if (const char* only = std::getenv("KESTRIX_CRASH_ROWS")) {
        std::vector<Row> chosen;
        for (const Row& r : rows)
            if (rowName(r).find(only) != std::string::npos) chosen.push_back(r);
        const_cast<std::vector<Row>&>(rows).swap(chosen);
    }
    // A few rows at a time, the longest first: enough to overlap their
    // time-outs without starving the machine of the tarrows' start-up.
    const size_t kConcurrentRows = 6;
    std::mutex lock;
    size_t next = 0;
    std::string failures;
    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (next == rows.size()) return;
                i = next++;
            }
            const std::string f = runRow(rows[i]);
            std::lock_guard<std::mutex> guard(lock);
            failures += f;
        }
    };
    std::vector<std::thread> workers;
    for (size_t w = 0; w < kConcurrentRows; ++w) workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();
    EXPECT_TRUE(failures.empty()) << failures;
    std::printf("all rows done after %lld s\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()));

    // Every tarrow ends; nothing named of this process remains held. A name
    // whose last holder was killed goes with the next sweep, as any process's
    // first create or open does it.
    for (unsigned pid : records.loadPids()) EXPECT_TRUE(waitForProcessEnd(pid, 20000)) << "tarrow " << pid;
    mlSweepStaleObjects();
    EXPECT_EQ(namedObjectsContaining(std::to_string(mlCurrentProcessId())), std::vector<std::string>());

    std::vector<std::string> expected;
    for (const Row& row : rows)
        if (*row.message) expected.push_back(row.message);
    std::vector<std::string> shown;
    for (const MLLoggedMessage& m : messages.messages()) {
        EXPECT_EQ(m.first, "Kestrix") << m.second;
        shown.push_back(m.second);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
}

TEST(DirtyClose, ThePluginIsNotClosedAndTheTarrowIsEnded) {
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
    EXPECT_TRUE(waitForProcessEnd(pids[0], 3000)) << "the tarrow was not ended by force";
}

TEST(HostKilled, TheTarrowEndsItsLinkAndItself) {
    PluginRecords records;
    Bundle bundle("kx_effect");
    kxipctest::ChildProcess host;
    ASSERT_TRUE(host.start({binDir() + programFile("kxhost"), "hold", bundle.proxy(), "120"}));
    std::vector<unsigned> pids;
    for (int i = 0; i < 200 && pids.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pids = records.loadPids();
    }
    ASSERT_EQ(pids.size(), 1u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const unsigned hostPid = host.pid();
    host.kill();
    // The heartbeat notices within about 15 s, the exit thread ends the process about 5 s later.
    EXPECT_TRUE(waitForProcessEnd(pids[0], 30000));
    mlSweepStaleObjects();  // the killed host closed nothing
    EXPECT_EQ(namedObjectsContaining(std::to_string(hostPid)), std::vector<std::string>());
}
