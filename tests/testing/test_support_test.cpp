// The child-process conventions of the test support (TestSupport.h), which
// every cross-process test relies on: exit codes, time-outs, forced ends,
// argument passing and inherited environment. Each case runs the child
// program of this tree and, where the tree has one, of the other bitness.
// Also the exit code of the shared test main (TestMain.cpp) and the file
// facts that tests check named files with.
#include "LinkNames.h"
#include "MLProcess.h"
#include "MLSemaphore.h"
#include "MLSharedMemory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using kxtest::ChildProcess;

// The child programs to run: this tree's, and the other bitness's if any.
std::vector<std::string> childPrograms() {
    std::vector<std::string> programs = {kxtest::ownProgram("kx_support_child")};
    const std::string peer = kxtest::peerProgram("kx_support_child");
    if (!peer.empty()) programs.push_back(peer);
    return programs;
}

struct RunCase {
    const char* name;
    std::vector<std::string> args;  // after the program
    int timeoutMs;
    int expected;
};

const RunCase kRunCases[] = {
    {"ExitZero", {"exit", "0"}, 30000, 0},
    {"ExitCodeComesBack", {"exit", "3"}, 30000, 3},
    {"ExitCodeAbove127", {"exit", "200"}, 30000, 200},
    {"WaitsForeverWithMinusOne", {"sleep", "300"}, kxtest::kForever, 0},
    {"TimeOutKillsAndSaysMinusTwo", {"sleep", "120000"}, 300, kxtest::kTimedOut},
    {"UsageErrorIsAnExitCode", {"no-such-command"}, 30000, 9},
};

class RunProcess : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunProcess, ReturnsTheDocumentedResult) {
    const RunCase& c = GetParam();
    for (const std::string& program : childPrograms()) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(kxtest::runProcess(argv, c.timeoutMs), c.expected) << program;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunProcess, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(RunProcessStart, AProgramThatIsNotThereSaysMinusOne) {
    EXPECT_EQ(kxtest::runProcess({kxtest::ownProgram("kx_no_such_program"), "exit", "0"}, 10000),
              kxtest::kNotStarted);
    EXPECT_EQ(kxtest::runProcess({}, 10000), kxtest::kNotStarted);
}

TEST(RunProcessStart, ArgumentsArriveAsGiven) {
    // Spaces, quotes, backslashes (also before a quote and at the end) and an
    // empty argument: what Windows has to quote on the command line.
    const std::vector<std::string> args = {"plain", "two words", "", "say \"hi\"", "C:\\dir\\", "a\\\"b", "tab\there"};
    kxtest::TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    for (const std::string& program : childPrograms()) {
        const std::string file = dir.file("args.txt");
        std::vector<std::string> argv = {program, "args", file};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(kxtest::runProcess(argv, 30000), 0) << program;
        EXPECT_EQ(kxtest::readLines(file), args) << program;
        kxtest::removeFile(file);
    }
}

TEST(RunProcessStart, ChildrenInheritTheEnvironmentSetHere) {
    const char* name = "KESTRIX_SUPPORT_TEST_VALUE";
    for (const std::string& program : childPrograms()) {
        kxtest::setEnv(name, "given value");
        EXPECT_EQ(kxtest::runProcess({program, "env", name, "given value"}, 30000), 0) << program;
        kxtest::setEnv(name, nullptr);
        EXPECT_EQ(kxtest::runProcess({program, "env", name, "given value"}, 30000), 2) << program;
    }
}

TEST(ChildProcessTest, WaitTimesOutLeavesItRunningAndKillEndsIt) {
    for (const std::string& program : childPrograms()) {
        ChildProcess child;
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.wait(0), kxtest::kNotStarted) << "no child yet";
        ASSERT_TRUE(child.start({program, "sleep", "120000"})) << program;
        EXPECT_FALSE(child.start({program, "exit", "0"})) << "one child per object";
        EXPECT_TRUE(child.running());
        EXPECT_NE(child.pid(), 0u);
        EXPECT_EQ(child.wait(100), kxtest::kTimedOut);
        EXPECT_TRUE(child.running()) << "a time-out leaves the child running";
        EXPECT_TRUE(mlProcessAlive(child.pid()));
        const unsigned pid = child.pid();
        child.kill();
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.wait(0), kxtest::kKilledExitCode) << program;
        EXPECT_EQ(child.wait(kxtest::kForever), kxtest::kKilledExitCode) << "the result stays";
        EXPECT_TRUE(kxtest::waitForProcessEnd(pid, 30000));
    }
}

TEST(ChildProcessTest, KillProcessByIdGivesTheSameExitCode) {
    for (const std::string& program : childPrograms()) {
        ChildProcess child;
        ASSERT_TRUE(child.start({program, "sleep", "120000"})) << program;
        ASSERT_TRUE(kxtest::killProcess(child.pid()));
        EXPECT_EQ(child.wait(30000), kxtest::kKilledExitCode) << program;
        EXPECT_FALSE(child.running());
    }
}

TEST(ChildProcessTest, AnEndedChildKeepsItsOwnCodeAndTheDestructorKillsARunningOne) {
    for (const std::string& program : childPrograms()) {
        {
            ChildProcess child;
            ASSERT_TRUE(child.start({program, "exit", "5"}));
            EXPECT_EQ(child.wait(kxtest::kForever), 5) << program;
            child.kill();  // nothing left to end
            EXPECT_EQ(child.wait(0), 5);
        }
        unsigned pid = 0;
        {
            ChildProcess child;
            ASSERT_TRUE(child.start({program, "sleep", "120000"}));
            pid = child.pid();
        }
        EXPECT_TRUE(kxtest::waitForProcessEnd(pid, 30000)) << "the destructor left " << pid << " running";
    }
}

// What the shared test main tells CTest: the skip code only when every test
// that ran was skipped; a pass or a failure among them decides as usual.
struct MainCase {
    const char* name;
    const char* filter;
    int expected;
};

const MainCase kMainCases[] = {
    {"AllSkipped", "Probe.Skips", KX_TEST_SKIP_EXIT_CODE},
    {"SomeSkippedSomePassed", "Probe.Skips:Probe.Passes", 0},
    {"AllPassed", "Probe.Passes", 0},
    {"SkippedAndFailed", "Probe.Skips:Probe.Fails", 1},
    {"FailedThenSkipped", "Probe.FailsThenSkips", 1},
    {"NoneSelected", "NoSuchSuite.*", 0},
};

class TestMainExit : public ::testing::TestWithParam<MainCase> {};

TEST_P(TestMainExit, TellsCTestWhatRan) {
    const MainCase& c = GetParam();
    std::printf("-- kx_skip_probe --gtest_filter=%s (failures of the probe are on purpose):\n", c.filter);
    std::fflush(stdout);
    EXPECT_EQ(kxtest::runProcess({kxtest::ownProgram("kx_skip_probe"), std::string("--gtest_filter=") + c.filter},
                                 30000),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TestMainExit, ::testing::ValuesIn(kMainCases),
                         [](const ::testing::TestParamInfo<MainCase>& info) { return std::string(info.param.name); });

TEST(WaitForProcessEnd, TellsWhetherItEnded) {
    ChildProcess child;
    ASSERT_TRUE(child.start({kxtest::ownProgram("kx_support_child"), "sleep", "120000"}));
    EXPECT_FALSE(kxtest::waitForProcessEnd(child.pid(), 100));
    const unsigned pid = child.pid();
    child.kill();
    EXPECT_TRUE(kxtest::waitForProcessEnd(pid, 30000));
}

// What the file system says of a path: a missing one, a file and this
// user's scratch folder; owners and modes where files have them.
TEST(FileFacts, TellExistenceOwnerAndMode) {
    kxtest::TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(dir.write("file", "x"));
    EXPECT_FALSE(kxtest::fileFacts(dir.file("missing")).exists);
    const kxtest::FileFacts file = kxtest::fileFacts(dir.file("file"));
    const kxtest::FileFacts folder = kxtest::fileFacts(dir.path());
    EXPECT_TRUE(file.exists);
    EXPECT_TRUE(folder.exists);
    EXPECT_FALSE(file.socket);
    if (kxtest::systemHasFileModes()) {
        EXPECT_TRUE(file.ownedByUser);
        EXPECT_TRUE(folder.ownedByUser);
        EXPECT_EQ(folder.mode, 0700u);
    }
}

// What the "nothing is left" checks of the bridge tests rely on: a link's
// block and its semaphores are listed while a handle holds them, by their
// names, and gone once the last handle closed; a kept one is still seen.
TEST(NamedObjects, ALinksObjectsAreListedWhileHeldAndGoneOnceClosed) {
    if (!kxtest::namedObjectsAreListed()) GTEST_SKIP() << "this system's named objects cannot be listed";
    const std::string link = kx::formatLinkName(mlCurrentProcessId(), 0x5EED0000u);
    MLSharedMemory block;
    ASSERT_TRUE(block.create(link, static_cast<int>(kx::block::kBlockSize)));
    std::vector<std::unique_ptr<MLSemaphore>> semaphores;
    std::vector<std::string> expected = {link};
    for (int i = 0; i < kx::kLinkSemaphoreCount; ++i) {
        semaphores.emplace_back(new MLSemaphore);
        const std::string name = kx::linkSemaphoreName(i, link);
        ASSERT_TRUE(semaphores.back()->create(name, kx::linkSemaphoreInitialCount(i) == 0)) << name;
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    // Listed names are the names given (Windows) or end with them (POSIX:
    // the object files, whose names also carry the user and the kind).
    auto listed = [&] {
        std::vector<std::string> names = kxtest::namedObjectsContaining(link);
        std::sort(names.begin(), names.end());
        return names;
    };
    // The whole name: the listed name is it, or ends with "-" and it.
    auto endsWith = [](const std::string& text, const std::string& end) {
        if (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) return false;
        return text.size() == end.size() || text[text.size() - end.size() - 1] == '-';
    };
    const std::vector<std::string> whileHeld = listed();
    EXPECT_EQ(whileHeld.size(), expected.size());
    for (const std::string& name : expected)
        EXPECT_EQ(std::count_if(whileHeld.begin(), whileHeld.end(), [&](const std::string& n) { return endsWith(n, name); }), 1)
            << name << " is not listed";
    EXPECT_TRUE(kxtest::segmentExists(link, static_cast<int>(kx::block::kBlockSize)));
    EXPECT_TRUE(kxtest::semaphoreExists(kx::linkSemaphoreName(kx::kSemSpare16, link)));

    // One semaphore kept, the rest closed: exactly the kept one is seen.
    block.close();
    for (int i = 0; i < kx::kLinkSemaphoreCount; ++i)
        if (i != kx::kSemHeartbeat) semaphores[static_cast<size_t>(i)]->close();
    const std::vector<std::string> kept = listed();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(endsWith(kept[0], kx::linkSemaphoreName(kx::kSemHeartbeat, link))) << kept[0];
    EXPECT_FALSE(kxtest::segmentExists(link, static_cast<int>(kx::block::kBlockSize)));

    semaphores[kx::kSemHeartbeat]->close();
    EXPECT_EQ(listed(), std::vector<std::string>());
    EXPECT_FALSE(kxtest::semaphoreExists(kx::linkSemaphoreName(kx::kSemHeartbeat, link)));
}

}  // namespace
