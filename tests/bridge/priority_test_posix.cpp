// TARROW_PRIORITY on Linux, where each thread has a nice value of its own:
// a host program runs a bundle of kx_threads, which starts a thread of its
// own in effOpen (before the tarrow applies the setting) and another when it
// is resumed (after); then every thread of the tarrow, the plug-in's among
// them, has the setting's nice value, or by default the host's.
#include "Bundle.h"
#include "MLProcess.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kxtest;

namespace {

struct PriorityRow {
    const char* name;
    const char* settings;  // the bundle's Z4.Kestrix; empty: none
    int hostNice;          // the host program starts with it
    int tarrowNice;        // then every thread of the tarrow has it
};

std::ostream& operator<<(std::ostream& out, const PriorityRow& row) { return out << row.name; }

// Values at or below the host's priority: any user may set them.
const PriorityRow kLoweredRows[] = {
    {"AbsentFollowsTheHost", "", 19, 19},
    {"ZeroFollowsTheHost", "TARROW_PRIORITY = 0\n", 5, 5},
    {"OneIsIdle", "TARROW_PRIORITY = 1\n", 0, 19},
    {"TwoIsBelowNormal", "TARROW_PRIORITY = 2\n", 0, 10},
    {"ThreeIsBelowNormal", "TARROW_PRIORITY = 3\n", 0, 10},
    {"FourIsNormal", "TARROW_PRIORITY = 4\n", 0, 0},
};
// Values above the host's priority: they need a privilege (root, CAP_SYS_NICE
// or RLIMIT_NICE).
const PriorityRow kRaisedRows[] = {
    {"FiveIsAboveNormal", "TARROW_PRIORITY = 5\n", 0, -5},
    {"SixIsHigh", "TARROW_PRIORITY = 6\n", 0, -10},
    {"SevenIsRealTime", "TARROW_PRIORITY = 7\n", 0, -20},
};

const int kRecordWaitMs = 30000;
// The host's death is seen within a second; the tarrow then ends its link and itself.
const int kTarrowEndMs = 30000;

// Runs fn on a new thread of this process whose nice value is first set to
// nice (its children inherit it). False, without running fn, when the system
// refuses that value to this run.
bool onThreadAtNice(int nice, const std::function<void()>& fn) {
    bool set = false;
    std::thread thread([&] {
        set = setpriority(PRIO_PROCESS, static_cast<id_t>(mlCurrentThreadId()), nice) == 0;
        if (set) fn();
    });
    thread.join();
    return set;
}

struct ThreadFacts {
    unsigned id = 0;
    std::string name;
    int nice = 0;
};

// A /proc/.../stat line: the name in brackets (field 2), then the fields from 3 on.
bool parseStat(const std::string& line, ThreadFacts* facts) {
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    facts->name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int number = 3; rest >> field; ++number)
        if (number == 19) {
            facts->nice = std::stoi(field);
            return true;
        }
    return false;
}

bool readStat(const std::string& path, ThreadFacts* facts) {
    std::ifstream in(path);
    std::string line;
    return std::getline(in, line) && parseStat(line, facts);
}

// Every thread of process pid now.
std::vector<ThreadFacts> threadsOf(unsigned pid) {
    std::vector<ThreadFacts> threads;
    std::error_code error;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
        ThreadFacts facts;
        facts.id = static_cast<unsigned>(std::stoul(entry.path().filename().string()));
        if (readStat(entry.path().string() + "/stat", &facts)) threads.push_back(facts);
    }
    return threads;
}

// The ids of the threads kx_threads recorded as started (from "thread open|resume <id>").
std::set<unsigned> pluginThreads(const PluginRecords& records) {
    std::set<unsigned> ids;
    for (const std::string& line : records.lines()) {
        char when[16];
        unsigned id = 0;
        if (std::sscanf(line.c_str(), "kx_threads thread %15s %u", when, &id) == 2) ids.insert(id);
    }
    return ids;
}

}  // namespace

class EveryTarrowThread : public ::testing::TestWithParam<PriorityRow> {};

TEST_P(EveryTarrowThread, HasTheSettingsNiceValue) {
    const PriorityRow& row = GetParam();
    for (int nice : {row.hostNice, row.tarrowNice}) {
        if (!onThreadAtNice(nice, [] {}))
            GTEST_SKIP() << "this run may not set the nice value " << nice
                         << " (raising the priority needs root, CAP_SYS_NICE or RLIMIT_NICE)";
    }
    PluginRecords records;
    Bundle bundle("kx_threads");
    ASSERT_TRUE(bundle.ok());
    if (*row.settings) {
        ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), row.settings));
    }

    ChildProcess host;
    bool started = false;
    ASSERT_TRUE(onThreadAtNice(row.hostNice, [&] {
        started = host.start({binDir() + programFile("kxhost"), "hold", bundle.proxy(), "120"});
    }));
    ASSERT_TRUE(started);
    ThreadFacts hostMain;
    ASSERT_TRUE(readStat("/proc/" + std::to_string(host.pid()) + "/stat", &hostMain));
    EXPECT_EQ(hostMain.nice, row.hostNice) << "the host program";

    // The plug-in's two threads: started in effOpen and on resume.
    std::set<unsigned> own;
    for (int waited = 0; own.size() < 2 && waited < kRecordWaitMs; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        own = pluginThreads(records);
    }
    ASSERT_EQ(own.size(), 2u) << "kx_threads did not record both of its threads";
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);

    const std::vector<ThreadFacts> threads = threadsOf(pids[0]);
    std::set<unsigned> seen;
    for (const ThreadFacts& t : threads) {
        seen.insert(t.id);
        EXPECT_EQ(t.nice, row.tarrowNice) << "tarrow thread " << t.id << " (" << t.name << ")"
                                          << (own.count(t.id) ? ", started by the plug-in" : "");
    }
    for (unsigned id : own) EXPECT_TRUE(seen.count(id)) << "the plug-in's thread " << id << " is not in the tarrow";

    host.kill();
    EXPECT_TRUE(waitForProcessEnd(pids[0], kTarrowEndMs)) << "the tarrow outlived its host";
}

INSTANTIATE_TEST_SUITE_P(Lowered, EveryTarrowThread, ::testing::ValuesIn(kLoweredRows),
                         [](const ::testing::TestParamInfo<PriorityRow>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Raised, EveryTarrowThread, ::testing::ValuesIn(kRaisedRows),
                         [](const ::testing::TestParamInfo<PriorityRow>& info) { return std::string(info.param.name); });
