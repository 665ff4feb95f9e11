// A plug-in that stops answering in a call the host waits for: with
// HANG_TIMEOUT set its process is ended after that many seconds and the call
// returns; with 0 the user is asked (here: the question goes to the message
// log and is answered No) and the plug-in keeps its process. A host that dies
// while its plug-in hangs leaves no tarrow and no named object behind.
//
// Every call the test makes on a hung plug-in runs on a thread of its own
// with a bound, so that a call that never returns fails the test instead of
// blocking it (the tarrow is then ended, which frees the call).
#include "Bundle.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

using namespace kxhost;
using namespace kxtest;
using namespace vst;
using Clock = std::chrono::steady_clock;

namespace {

bool brokenLink(TestHost& host) { return host.dispatch(effVendorSpecific, 654987, 998723, nullptr, 0.5f) == 1; }

// Runs call on a thread of its own; true when it returned within boundMs.
// When it did not, giveUp runs (it must make the call return) and the
// thread is joined.
bool returnsWithin(int boundMs, const std::function<void()>& call, const std::function<void()>& giveUp) {
    std::mutex lock;
    std::condition_variable done;
    bool returned = false;
    std::thread t([&] {
        call();
        std::lock_guard<std::mutex> guard(lock);
        returned = true;
        done.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> wait(lock);
        inTime = done.wait_for(wait, std::chrono::milliseconds(boundMs), [&] { return returned; });
    }
    if (!inTime) giveUp();
    t.join();
    return inTime;
}

// The user's log of the bridge goes to a scratch file for the life of the object.
class UserLog {
public:
    UserLog() : path_(tempPath("kx-hang", ".log")) { setEnv(KESTRIX_LOG_ENV, path_.c_str()); }
    ~UserLog() {
        setEnv(KESTRIX_LOG_ENV, nullptr);
        removeFile(path_);
        removeFile(path_ + ".1");
    }
    // Whether a line of the log holds text.
    bool holds(const std::string& text) const {
        for (const std::string& line : readLines(path_))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::string path_;
};

struct HangRow {
    const char* name;  // the opcode's VST name
    int opcode;
    // The calls that reach the opcode; the last one hangs.
    std::function<void(TestHost&)> before;
    std::function<void(TestHost&)> call;
};

void resume(TestHost& h) { h.dispatch(effMainsChanged, 0, 1); }

// Calls that wait for the tarrow without a time-out of their own, each
// reached as a host reaches it.
std::vector<HangRow> watchedCalls() {
    auto none = [](TestHost&) {};
    auto open = [](TestHost& h) { h.open(); };
    auto openResumed = [](TestHost& h) {
        h.open();
        resume(h);
    };
    return {
        {"effOpen", effOpen, none, [](TestHost& h) { h.open(); }},
        {"effSetProgramName", effSetProgramName, open,
         [](TestHost& h) {
             char name[] = "hung";
             h.dispatch(effSetProgramName, 0, 0, name);
         }},
        {"effSetSampleRate", effSetSampleRate, open,
         [](TestHost& h) { h.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f); }},
        {"effSetBlockSize", effSetBlockSize, open, [](TestHost& h) { h.dispatch(effSetBlockSize, 0, 256); }},
        {"effMainsChanged", effMainsChanged, open, resume},
        {"effSetChunk", effSetChunk, open,
         [](TestHost& h) {
             char chunk[] = "state";
             h.dispatch(effSetChunk, 1, sizeof(chunk), chunk);
         }},
        {"effGetParameterProperties", effGetParameterProperties, open,
         [](TestHost& h) {
             VstParameterProperties p{};
             h.dispatch(effGetParameterProperties, 0, 0, &p);
         }},
        {"effGetPlugCategory", effGetPlugCategory, open, [](TestHost& h) { h.dispatch(effGetPlugCategory); }},
        {"effBeginSetProgram", effBeginSetProgram, open, [](TestHost& h) { h.dispatch(effBeginSetProgram); }},
        {"effStartProcess", effStartProcess, openResumed, [](TestHost& h) { h.dispatch(effStartProcess); }},
        {"effStopProcess", effStopProcess,
         [](TestHost& h) {
             h.open();
             h.resume();
         },
         [](TestHost& h) { h.dispatch(effStopProcess); }},
    };
}

// With HANG_TIMEOUT 2 the call returns, the tarrow is gone, the link broken
// and later calls answer at once; no question is asked.
std::string runEndedRow(const HangRow& row, PluginRecords& records, const UserLog& log) {
    std::ostringstream failures;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures << row.name << ": " << what << "\n";
    };
    Bundle bundle("kx_fault");
    writeText(bundle.path("kx_fault.txt"), "op" + std::to_string(row.opcode) + ":hang\n");
    writeText(bundle.path("Z4.Kestrix"), "HANG_TIMEOUT = 2\n");
    std::unique_ptr<TestHost> host(new TestHost());
    std::string error;
    if (!host->load(bundle.proxy(), &error)) return std::string(row.name) + ": " + error + "\n";
    row.before(*host);
    // What the plug-in records as the call reaches it.
    const std::string faultLine = "kx_fault fault in opcode " + std::to_string(row.opcode);
    const bool returned = returnsWithin(
        30000, [&] { row.call(*host); },
        [&] {
            // The call would wait for good. Rows run side by side, so the
            // tarrows of all rows are ended: the test fails either way.
            for (unsigned pid : records.loadPids()) killProcess(pid);
        });
    expect(returned, "the hung call did not return within 30 s");
    expect(records.has(faultLine), "the plug-in never got the call");
    // The calls that hosts make on their audio thread return after a bound
    // of their own; the heartbeat's watch ends the plug-in then.
    bool broken = brokenLink(*host);
    for (int i = 0; i < 200 && !broken; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        broken = brokenLink(*host);
    }
    expect(broken, "the link is not marked broken");
    const Clock::time_point t1 = Clock::now();
    host->getParameter(0);
    host->dispatch(effGetProgram);
    host->dispatch(effMainsChanged, 0, 0);
    expect(Clock::now() - t1 < std::chrono::seconds(2), "calls after the end still wait");
    expect(log.holds(std::string("link broken: not responding in ") + row.name + " for "),
           "no \"link broken: not responding in " + std::string(row.name) + "\" line in the log");
    host.reset();
    return failures.str();
}

}  // namespace

// Each row hangs in one call; the rows run side by side.
class HangEnded : public ::testing::TestWithParam<int> {};

TEST_P(HangEnded, TheCallReturnsTheTarrowIsGoneAndNothingIsLeft) {
    std::vector<HangRow> rows = watchedCalls();
    // Half of the table per test, so that two ctest entries share it.
    std::vector<HangRow> mine;
    for (size_t i = 0; i < rows.size(); ++i)
        if (static_cast<int>(i % 2) == GetParam()) mine.push_back(rows[i]);
    UserLog log;
    MessageCapture messages;
    PluginRecords records;
    std::mutex lock;
    size_t next = 0;
    std::string failures;
    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (next == mine.size()) return;
                i = next++;
            }
            const std::string f = runEndedRow(mine[i], records, log);
            std::lock_guard<std::mutex> guard(lock);
            failures += f;
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();
    EXPECT_TRUE(failures.empty()) << failures;
    // Every tarrow was ended (a row that failed ends its own here at the latest).
    for (unsigned pid : records.loadPids()) {
        const bool ended = waitForProcessEnd(pid, 20000);
        EXPECT_TRUE(ended) << "tarrow " << pid << " still runs";
        if (!ended) killProcess(pid);
    }
    EXPECT_EQ(namedObjectsLeft(std::to_string(mlCurrentProcessId())), std::vector<std::string>());
    EXPECT_EQ(messages.messages(), std::vector<MLLoggedMessage>()) << "a message box with HANG_TIMEOUT set";
}

INSTANTIATE_TEST_SUITE_P(HalfOfTheTable, HangEnded, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Even") : std::string("Odd");
                         });

// HANG_TIMEOUT 0 (the default): the plug-in takes 45 s in its resume. After
// 10 s the user is asked whether to end it, and again 30 s later; the
// message log answers No, so the plug-in keeps its process and the call
// returns once the plug-in does.
TEST(HangAsked, TheQuestionComesTwiceAndTheAnswerNoKeepsThePlugIn) {
    MessageCapture messages;
    PluginRecords records;
    Bundle bundle("kx_fault");
    ASSERT_TRUE(writeText(bundle.path("kx_fault.txt"), "op12:wait45000\n"));
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    const bool returned = returnsWithin(
        90000, [&] { host->dispatch(effMainsChanged, 0, 1); }, [&] { killProcess(pids[0]); });
    ASSERT_TRUE(returned) << "the resume did not return after the plug-in did";
    EXPECT_TRUE(records.has("kx_fault fault in opcode 12"));
    const std::vector<MLLoggedMessage> expected = {
        {"Kestrix", "kx_fault is not responding (effMainsChanged, 10 s). End it?"},
        {"Kestrix", "kx_fault is not responding (effMainsChanged, 40 s). End it?"},
    };
    EXPECT_EQ(messages.messages(), expected);
    EXPECT_TRUE(mlProcessAlive(pids[0])) << "the plug-in's process was ended though the answer was No";
    EXPECT_FALSE(brokenLink(*host));
    EXPECT_EQ(host->dispatch(effGetVendorVersion), 1000);
}

// The host dies while its plug-in hangs in a call: the tarrow notices (by
// the heartbeat, or without it by its watch of the host process), ends
// although its main thread never comes back from the plug-in, and leaves
// no named object behind.
class HostKilledWhileHung : public ::testing::TestWithParam<bool> {};

TEST_P(HostKilledWhileHung, TheTarrowEndsAndLeavesNothing) {
    PluginRecords records;
    MessageCapture messages;  // the hang's question is logged (and answered No), not shown
    Bundle bundle("kx_fault");
    ASSERT_TRUE(writeText(bundle.path("kx_fault.txt"), "op12:hang\n"));
    if (!GetParam()) {
        ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), "CRASH_DETECTION 0\n"));
    }
    ChildProcess host;
    ASSERT_TRUE(host.start({binDir() + programFile("kxhost"), "hold", bundle.proxy(), "300"}));
    bool hung = false;
    for (int i = 0; i < 600 && !hung; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hung = records.has("kx_fault fault in opcode 12");
    }
    ASSERT_TRUE(hung) << "the plug-in never got the resume";
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    const unsigned hostPid = host.pid();
    host.kill();
    const bool ended = waitForProcessEnd(pids[0], 40000);
    EXPECT_TRUE(ended) << "the tarrow lives on after its host died";
    if (!ended) {
        killProcess(pids[0]);
        waitForProcessEnd(pids[0], 10000);
    }
    EXPECT_EQ(namedObjectsLeft(std::to_string(hostPid)), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(CrashDetection, HostKilledWhileHung, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "On" : "Off");
                         });
