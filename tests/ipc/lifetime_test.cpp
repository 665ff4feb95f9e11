// Lifetime of named objects (MLObjectNames.h): a name lives while any process
// holds the object, and no name outlives the processes using it, also when
// they are killed (SIGKILL on POSIX, TerminateProcess on Windows, where the
// kernel gives this behaviour). On POSIX the object files are checked
// directly, so that an open (which removes a stale name) cannot hide a leak.
#include "LifetimeTest.h"
#include "MLMachineLock.h"
#include "MLObjectNames.h"
#include "MLSharedMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace kxipctest;

namespace {
const int kSize = kLifetimeSegmentSize;

bool segmentExists(const std::string& name) { return kxtest::segmentExists(name, kSize); }
bool semaphoreExists(const std::string& name) { return kxtest::semaphoreExists(name); }

// The peers that held seg and sem are gone: both names live on while this
// side holds the objects, and go with its close.
void expectNamesGoWithTheLastClose(MLSharedMemory& m, MLSemaphore& s, const std::string& seg,
                                   const std::string& sem) {
    EXPECT_TRUE(segmentExists(seg));
    EXPECT_TRUE(semaphoreExists(sem));
    m.close();
    s.close();
    EXPECT_FALSE(segmentExists(seg));
    EXPECT_FALSE(semaphoreExists(sem));
}
}  // namespace

TEST_F(Lifetime, CreatorClosedWhileOpenerHoldsItStaysOpenable) {
    const std::string name = uniqueName("blk");
    auto creator = std::make_unique<MLSharedMemory>();
    ASSERT_TRUE(creator->create(name, kSize));
    creator->data()[0] = 42;
    MLSharedMemory opener;
    ASSERT_TRUE(opener.open(name, kSize));
    creator.reset();
    ASSERT_TRUE(segmentExists(name));
    MLSharedMemory again;
    ASSERT_TRUE(again.open(name, kSize));
    EXPECT_EQ(again.data()[0], 42);
    again.close();
    opener.close();
    EXPECT_FALSE(segmentExists(name));
}

TEST_F(Lifetime, CreatorKilledTheSurvivorsCloseRemovesTheNames) {
    const std::string seg = uniqueName("blk"), sem = uniqueName("sem0");
    ChildProcess a, b;
    holdBoth(a, b, "create", seg, sem);
    MLSharedMemory m;
    MLSemaphore s;
    ASSERT_TRUE(m.open(seg, kSize));
    ASSERT_TRUE(s.open(sem));
    a.kill();
    b.kill();
    // Like Windows: the object lives on while this side holds it.
    EXPECT_TRUE(s.release());
    EXPECT_EQ(s.wait(0), MLSemaphore::Signalled);
    expectNamesGoWithTheLastClose(m, s, seg, sem);
}

// A process killed while it holds a machine lock (a host killed while it makes
// a segment) gives it back: the next waiter takes it at once, where a lock
// kept by the dead would cost every later segment of every host the full
// bound. A live holder keeps it.
TEST_F(Lifetime, AMachineLockHeldByAKilledProcessIsTakenByTheNextWaiter) {
    const std::string name = uniqueName("lock");
    MLMachineLock lock;
    ASSERT_TRUE(lock.openOrCreate(name));  // keeps the name while the holder dies
    ChildProcess holder;
    hold(holder, "hold-lock", name);
    EXPECT_EQ(lock.wait(0), MLMachineLock::TimedOut);
    EXPECT_EQ(lock.wait(300), MLMachineLock::TimedOut) << "a living holder lost the lock";
    EXPECT_FALSE(lock.release()) << "a lock this process does not hold was given back";
    holder.kill();
    ASSERT_TRUE(kxtest::waitForProcessEnd(holder.pid(), 10000));
    EXPECT_EQ(lock.wait(10000), MLMachineLock::Taken) << "the dead holder's lock was not given back";
    EXPECT_TRUE(lock.release());
    EXPECT_EQ(lock.wait(0), MLMachineLock::Taken);
    EXPECT_TRUE(lock.release());
}

TEST_F(Lifetime, OpenerKilledTheCreatorsCloseRemovesTheNames) {
    const std::string seg = uniqueName("blk"), sem = uniqueName("sem0");
    MLSharedMemory m;
    MLSemaphore s;
    ASSERT_TRUE(m.create(seg, kSize));
    ASSERT_TRUE(s.create(sem, true));
    ChildProcess a, b;
    holdBoth(a, b, "open", seg, sem);
    a.kill();
    b.kill();
    expectNamesGoWithTheLastClose(m, s, seg, sem);
}

TEST_F(Lifetime, AllUsersKilledTheSweepRemovesTheNames) {
    const std::string seg = uniqueName("blk"), sem = uniqueName("sem0");
    ChildProcess c1, c2, o1, o2;
    holdBoth(c1, c2, "create", seg, sem);
    holdBoth(o1, o2, "open", seg, sem);
    c1.kill();
    o1.kill();
    c2.kill();
    o2.kill();
    if (kxtest::killedHoldersLeaveNames()) {
        // POSIX: the names stay until someone sweeps, which every new process
        // does at its first create or open. (Not asserted here: another test
        // program starting meanwhile may already have swept them.)
        EXPECT_GE(runPeer({"sweep"}), 0);
    }
    EXPECT_FALSE(segmentExists(seg));
    EXPECT_FALSE(semaphoreExists(sem));
}

TEST_F(Lifetime, AStaleNameCanBeCreatedAgainAndIsNotOpened) {
    const std::string seg = uniqueName("blk"), sem = uniqueName("sem0");
    {
        ChildProcess a, b;
        holdBoth(a, b, "create", seg, sem);
        a.kill();
        b.kill();
    }
    MLSharedMemory missing;
    EXPECT_FALSE(missing.open(seg, kSize));
    EXPECT_FALSE(segmentExists(seg));
    MLSharedMemory m;
    EXPECT_TRUE(m.create(seg, kSize));
    MLSemaphore s;
    EXPECT_TRUE(s.create(sem, true));
    EXPECT_EQ(s.wait(0), MLSemaphore::TimedOut);  // a fresh one, not the dead peer's
    EXPECT_TRUE(log.read().empty());
}

TEST_F(Lifetime, ProcessLivenessById) {
    EXPECT_TRUE(mlProcessAlive(mlCurrentProcessId()));
    ChildProcess c;
    const std::string name = uniqueName("alive");
    hold(c, "hold-sem-create", name);
    EXPECT_TRUE(mlProcessAlive(c.pid()));
    const unsigned pid = c.pid();
    c.kill();
    EXPECT_FALSE(mlProcessAlive(pid));
    // Its only user was killed: this process's own sweep removes the name.
    mlSweepStaleObjects();
    EXPECT_FALSE(semaphoreExists(name));
}

// A process whose main thread ended still runs in its other threads, and
// holds its objects: it has not ended. Once it has, nothing holds its names
// any more, so this side's close removes them.
TEST_F(Lifetime, AProcessWithoutItsMainThreadStillLives) {
    MLSemaphore ended;
    ASSERT_TRUE(ended.create(uniqueName("ended"), true));
    ChildProcess c;
    const std::string name = uniqueName("leader");
    hold(c, "hold-sem-create-leader-ends", name, {ended.name()});
    MLSemaphore s;
    ASSERT_TRUE(s.open(name));
    ASSERT_EQ(ended.wait(30000), MLSemaphore::Signalled) << "the peer's main thread did not end";
    const unsigned pid = c.pid();
    EXPECT_TRUE(mlProcessAlive(pid));
    c.kill();
    EXPECT_FALSE(mlProcessAlive(pid));
    s.close();
    EXPECT_FALSE(semaphoreExists(name)) << "the name outlived both holders";
}

// Handles that close at the same moment, each its own open of the object as a
// second process's would be: exactly as Windows frees an object with its last
// handle, the name is gone once all are closed, whichever close came last,
// and an open racing with the closes either gets the live object or none.
TEST_F(Lifetime, HandlesClosingTogetherLeaveNoName) {
    const int kRounds = 100, kHandles = 4;
    for (int round = 0; round < kRounds; ++round) {
        const std::string sem = uniqueName("close"), seg = uniqueName("closeblk");
        std::vector<std::unique_ptr<MLSemaphore>> sems;
        std::vector<std::unique_ptr<MLSharedMemory>> segs;
        for (int i = 0; i < kHandles; ++i) {
            sems.emplace_back(new MLSemaphore);
            segs.emplace_back(new MLSharedMemory);
            ASSERT_TRUE(i == 0 ? sems[0]->create(sem, true) : sems[static_cast<size_t>(i)]->open(sem));
            ASSERT_TRUE(i == 0 ? segs[0]->create(seg, kSize) : segs[static_cast<size_t>(i)]->open(seg, kSize));
        }
        std::atomic<int> ready{0};
        std::vector<std::thread> closers;
        for (int i = 0; i < kHandles; ++i)
            closers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kHandles + 1) {
                }
                sems[static_cast<size_t>(i)]->close();
                segs[static_cast<size_t>(i)]->close();
            });
        ready.fetch_add(1);
        while (ready.load() < kHandles + 1) {
        }
        MLSemaphore late;
        const bool opened = late.open(sem);
        for (std::thread& t : closers) t.join();
        late.close();
        EXPECT_FALSE(semaphoreExists(sem)) << "round " << round << (opened ? ", a late open held it" : "");
        EXPECT_FALSE(segmentExists(seg)) << "round " << round;
        if (HasFailure()) break;
    }
    EXPECT_TRUE(log.read().empty());
}

// The check every test of this fixture ends with: the peer finds a name
// that this process still holds, and none once it is closed.
TEST_F(Lifetime, APeerFindsAHeldNameAndNotAClosedOne) {
    MLSemaphore held;
    ASSERT_TRUE(held.create(uniqueName("held"), true));
    EXPECT_EQ(runPeer({"absent", held.name()}), 3);
    held.close();
    EXPECT_EQ(runPeer({"absent", held.name()}), 0);
}
