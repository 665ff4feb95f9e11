// The fixture of the lifetime tests of named objects (lifetime_test.cpp and,
// for the cases that have a meaning on POSIX only, lifetime_test_posix.cpp):
// peers that create or open an object and hold it until killed.
#pragma once

#include "IpcTestUtil.h"
#include "MLSemaphore.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kxipctest {

// The size of every segment of these tests.
constexpr int kLifetimeSegmentSize = 4096;

class Lifetime : public ::testing::Test {
protected:
    void SetUp() override {
        firstName_ = issuedNames().size();
        ASSERT_TRUE(ready.create(uniqueName("ready"), true));
    }
    // Every object the test made is closed by now (its peers killed or
    // ended): none of its names remain, seen from this process and from the
    // peer of the other bitness. Each test checks its own names, so that the
    // tests run alone or in any order.
    void TearDown() override {
        ready.close();
        const std::vector<std::string> mine(issuedNames().begin() + static_cast<std::ptrdiff_t>(firstName_),
                                            issuedNames().end());
        // POSIX: the object files themselves, before any open or sweep could
        // remove a stale one and so hide a leak; Windows: the session's objects.
        // Every name of these tests starts with this process's prefix.
        const std::string prefix = "kxt" + std::to_string(mlCurrentProcessId()) + "-";
        EXPECT_EQ(kxtest::namedObjectsContaining(prefix), std::vector<std::string>());
        // Windows frees an object with its last handle, across processes:
        // the peer opens none of them.
        std::vector<std::string> args = {"absent"};
        args.insert(args.end(), mine.begin(), mine.end());
        EXPECT_EQ(runPeer(args), 0) << "a name of this test outlived its objects";
    }
    // Starts a peer that does cmd on name and holds it until killed.
    void hold(ChildProcess& c, const std::string& cmd, const std::string& name,
              const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {cmd, name};
        if (cmd.find("shm") != std::string::npos) args.push_back(str(kLifetimeSegmentSize));
        args.push_back(ready.name());
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(startPeer(c, args));
        ASSERT_EQ(ready.wait(30000), MLSemaphore::Signalled) << cmd;
    }
    // Starts two peers that do role ("create" or "open") and hold until
    // killed: segHolder on the segment seg, semHolder on the semaphore sem.
    void holdBoth(ChildProcess& segHolder, ChildProcess& semHolder, const std::string& role,
                  const std::string& seg, const std::string& sem) {
        hold(segHolder, "hold-shm-" + role, seg);
        hold(semHolder, "hold-sem-" + role, sem);
    }
    MessageLog log;
    MLSemaphore ready;

private:
    std::size_t firstName_ = 0;
};

}  // namespace kxipctest
