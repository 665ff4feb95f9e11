// Cross-process tests of MLSharedMemory, MLSharedBuffer and MLSemaphore.
// The peer is the other bitness where the tree has one.
#include "IpcTestUtil.h"
#include "MLSemaphore.h"
#include "MLSharedMemory.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kxipctest;

namespace {
// Byte patterns that the peer program writes or expects with the same formulas. For example,
// patternA(10) is 317 & 0xff = 61 and patternB(10) is 231.
unsigned char patternA(int i) { return static_cast<unsigned char>((i * 31 + 7) & 0xff); }
unsigned char patternB(int i) { return static_cast<unsigned char>((i * 13 + 101) & 0xff); }
// Equals kx::block::kBlockSize, which BlockLayoutTest pins to 19360.
const int kSize = 19360;  // the size of the shared plug-in data block

// The fixture's MessageLog collects messages shown during a test; tests read it to assert either
// none or one exact sender and text.
class Xproc : public ::testing::Test {
protected:
    MessageLog log;
};
}  // namespace

// Starting the peer with "sweep" and getting a non-negative exit within 30 s shows that the peer
// program can be found and run. On failure the message prints its path.
TEST_F(Xproc, PeerProgramExists) {
    ChildProcess c;
    ASSERT_TRUE(startPeer(c, {"sweep"})) << peerProgram();
    EXPECT_GE(c.wait(30000), 0);
}

// A fresh segment reads as zeros. This side fills it with pattern A, and the peer, given the name
// and size, exits 0 and leaves pattern B behind, so bytes cross both ways through one segment.
TEST_F(Xproc, CreatedSegmentReadsZerosAndOpenerSeesCreatorsBytes) {
    const std::string name = uniqueName("blk");
    MLSharedMemory m;
    ASSERT_TRUE(m.create(name, kSize));
    EXPECT_TRUE(m.created());
    EXPECT_EQ(m.size(), kSize);
    for (int i = 0; i < kSize; ++i) ASSERT_EQ(m.data()[i], 0) << i;
    for (int i = 0; i < kSize; ++i) m.data()[i] = patternA(i);
    ASSERT_EQ(runPeer({"shm-read", name, str(kSize)}), 0);
    for (int i = 0; i < kSize; ++i) ASSERT_EQ(m.data()[i], patternB(i)) << i;
    EXPECT_TRUE(log.read().empty());
}

// Both semaphores are created with true, which starts them at count 0 (a wait(0) on such a
// semaphore times out below). The peer creates and fills the segment and releases ready; this side
// opens it and checks pattern A; go lets the peer close. After the peer exits, the segment's bytes
// are still readable here.
TEST_F(Xproc, PeerCreatesSegmentThisSideOpensIt) {
    const std::string name = uniqueName("gcb");
    MLSemaphore ready, go;
    ASSERT_TRUE(ready.create(uniqueName("ready"), true));
    ASSERT_TRUE(go.create(uniqueName("go"), true));
    ChildProcess c;
    ASSERT_TRUE(startPeer(c, {"shm-create", name, str(kSize), ready.name(), go.name()}));
    ASSERT_EQ(ready.wait(30000), MLSemaphore::Signalled);
    MLSharedMemory m;
    ASSERT_TRUE(m.open(name, kSize));
    EXPECT_FALSE(m.created());
    for (int i = 0; i < kSize; ++i) ASSERT_EQ(m.data()[i], patternA(i)) << i;
    ASSERT_TRUE(go.release());
    EXPECT_EQ(c.wait(30000), 0);
    // The creator has closed; this side still holds the segment and its bytes.
    EXPECT_EQ(m.data()[5], patternA(5));
}

// While the peer holds a segment of that name, create fails, leaves this object closed with null
// data, and logs one message under "MLSharedMemory". Nothing tells the peer to finish, so it is
// killed.
TEST_F(Xproc, CreateOfExistingSegmentShowsTheMessage) {
    const std::string name = uniqueName("dup");
    MLSemaphore ready;
    ASSERT_TRUE(ready.create(uniqueName("ready"), true));
    ChildProcess c;
    ASSERT_TRUE(startPeer(c, {"hold-shm-create", name, "4096", ready.name()}));
    ASSERT_EQ(ready.wait(30000), MLSemaphore::Signalled);
    MLSharedMemory m;
    EXPECT_FALSE(m.create(name, 4096));
    EXPECT_FALSE(m.isOpen());
    EXPECT_EQ(m.data(), nullptr);
    const auto msgs = log.read();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].first, "MLSharedMemory");
    EXPECT_EQ(msgs[0].second, "This buffer already exists (" + name + ") - please report this");
    c.kill();
}

// Opening names that nobody created fails with nothing logged. The failed semaphore keeps a
// nonzero error, and its wait and release fail too.
TEST_F(Xproc, OpenOfMissingNamesFailsSilently) {
    MLSharedMemory m;
    EXPECT_FALSE(m.open(uniqueName("missing"), 4096));
    EXPECT_EQ(m.data(), nullptr);
    MLSemaphore s;
    EXPECT_FALSE(s.open(uniqueName("missing")));
    EXPECT_NE(s.error(), 0);
    EXPECT_EQ(s.wait(0), MLSemaphore::Failed);
    EXPECT_FALSE(s.release());
    EXPECT_TRUE(log.read().empty());
}

// Over an existing name, MLSharedBuffer without initial data attaches quietly. With initial data
// it logs the already-exists message, yet still attaches and copies the data into the existing
// segment, as a separate open view that reads pattern B shows.
TEST_F(Xproc, SharedBufferWithInitialDataOverAnExistingName) {
    const std::string name = uniqueName("ABIF");
    const int size = 8192;
    MLSemaphore ready, go;
    ASSERT_TRUE(ready.create(uniqueName("ready"), true));
    ASSERT_TRUE(go.create(uniqueName("go"), true));
    ChildProcess c;  // the peer creates the buffer with pattern A
    ASSERT_TRUE(startPeer(c, {"buffer", name, str(size), "1", ready.name(), go.name()}));
    ASSERT_EQ(ready.wait(30000), MLSemaphore::Signalled);
    EXPECT_TRUE(log.read().empty());
    {
        // Without initial data: opens the existing one, no message.
        MLSharedBuffer opened(name, nullptr, size);
        ASSERT_NE(opened.data(), nullptr);
        for (int i = 0; i < size; ++i) ASSERT_EQ(opened.data()[i], patternA(i)) << i;
        EXPECT_TRUE(log.read().empty());
    }
    std::vector<unsigned char> initial(size);
    for (int i = 0; i < size; ++i) initial[static_cast<size_t>(i)] = patternB(i);
    MLSharedBuffer b(name, initial.data(), size);
    const auto msgs = log.read();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].first, "MLSharedMemory");
    EXPECT_EQ(msgs[0].second, "This buffer already exists (" + name + ") - please report this");
    ASSERT_NE(b.data(), nullptr);
    MLSharedMemory view;  // the existing segment now holds the initial data
    ASSERT_TRUE(view.open(name, size));
    for (int i = 0; i < size; ++i) ASSERT_EQ(view.data()[i], patternB(i)) << i;
    ASSERT_TRUE(go.release());
    EXPECT_EQ(c.wait(30000), 0);
}

// Each direction makes 2000 release-and-wait round trips, each wait bounded to 10 s, so a lost
// release fails at its index instead of hanging. Both counts end at 0, so no release was left
// over.
TEST_F(Xproc, SemaphorePairsInBothDirections) {
    const int n = 2000;
    MLSemaphore req, rep;
    ASSERT_TRUE(req.create(uniqueName("sem0"), true));
    ASSERT_TRUE(rep.create(uniqueName("sem1"), true));
    {
        // This side calls, the peer serves.
        ChildProcess c;
        ASSERT_TRUE(startPeer(c, {"serve", req.name(), rep.name(), str(n)}));
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(req.release()) << i;
            ASSERT_EQ(rep.wait(10000), MLSemaphore::Signalled) << i;
        }
        EXPECT_EQ(c.wait(30000), 0);
    }
    {
        // The peer calls, this side serves.
        ChildProcess c;
        ASSERT_TRUE(startPeer(c, {"call", req.name(), rep.name(), str(n)}));
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(req.wait(10000), MLSemaphore::Signalled) << i;
            ASSERT_TRUE(rep.release()) << i;
        }
        EXPECT_EQ(c.wait(30000), 0);
    }
    EXPECT_EQ(req.wait(0), MLSemaphore::TimedOut);
    EXPECT_EQ(rep.wait(0), MLSemaphore::TimedOut);
}

// Created with false, the count starts at 1, and a release at count 1 fails, so the count never
// exceeds one. After the peer's round it is 1 again.
TEST_F(Xproc, ReleaseAtCountOneFailsAndLeavesOne) {
    MLSemaphore lock;
    ASSERT_TRUE(lock.create(uniqueName("lock"), false));  // count 1
    EXPECT_FALSE(lock.release());
    // The peer sees count 1: its release fails, wait(0) takes it, the next
    // wait(0) times out, its release gives it back.
    EXPECT_EQ(runPeer({"count-one", lock.name()}), 0);
    EXPECT_FALSE(lock.release());
    EXPECT_EQ(lock.wait(0), MLSemaphore::Signalled);
    EXPECT_EQ(lock.wait(0), MLSemaphore::TimedOut);
    EXPECT_TRUE(lock.release());
}

// Timing bounds allow 10 ms of clock slack: the 150 ms wait must last at least 140 ms, and the
// forever wait, timed from before the peer starts, at least 290 ms.
TEST_F(Xproc, WaitsOfZeroBoundedAndForever) {
    MLSemaphore s;
    ASSERT_TRUE(s.create(uniqueName("w"), true));
    long long t0 = nowMs();
    EXPECT_EQ(s.wait(0), MLSemaphore::TimedOut);
    EXPECT_LT(nowMs() - t0, 100);

    t0 = nowMs();
    EXPECT_EQ(s.wait(150), MLSemaphore::TimedOut);
    EXPECT_GE(nowMs() - t0, 140);

    {  // A bounded wait woken by the peer.
        ChildProcess c;
        ASSERT_TRUE(startPeer(c, {"release-after", s.name(), "100"}));
        EXPECT_EQ(s.wait(20000), MLSemaphore::Signalled);
        EXPECT_EQ(c.wait(30000), 0);
    }
    {  // Forever, woken by the peer after 300 ms.
        ChildProcess c;
        t0 = nowMs();
        ASSERT_TRUE(startPeer(c, {"release-after", s.name(), "300"}));
        EXPECT_EQ(s.wait(MLSemaphore::kForever), MLSemaphore::Signalled);
        EXPECT_GE(nowMs() - t0, 290);
        EXPECT_EQ(c.wait(30000), 0);
    }
    EXPECT_EQ(s.wait(0), MLSemaphore::TimedOut);
}

// Create over the peer's semaphore returns false but keeps a valid handle to it, with the
// platform's already-exists error, and logs one message under "test". The count is 0, so one
// release succeeds and a second fails at count 1.
TEST_F(Xproc, CreateOfExistingSemaphoreShowsTheMessageAndKeepsTheHandle) {
    const std::string name = uniqueName("sem14");
    MLSemaphore ready;
    ASSERT_TRUE(ready.create(uniqueName("ready"), true));
    ChildProcess c;
    ASSERT_TRUE(startPeer(c, {"hold-sem-create", name, ready.name()}));
    ASSERT_EQ(ready.wait(30000), MLSemaphore::Signalled);
    MLSemaphore s;
    EXPECT_FALSE(s.create(name, false));
    EXPECT_TRUE(s.isValid());
    EXPECT_EQ(s.error(), kxtest::alreadyExistsError());
    const auto msgs = log.read();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].first, "test");
    EXPECT_EQ(msgs[0].second, "\nThe specified semaphore already exists (" + name + ")");
    // The handle is the peer's semaphore, created taken: count 0 stays.
    EXPECT_EQ(s.wait(0), MLSemaphore::TimedOut);
    EXPECT_TRUE(s.release());
    EXPECT_FALSE(s.release());
    c.kill();
}

// Within one process, a second create of the same name fails for both kinds. The semaphore name
// gets an extra "s" so it does not meet the segment's name; the two messages come in creation
// order.
TEST_F(Xproc, InProcessCreateOfExistingNames) {
    const std::string name = uniqueName("same");
    MLSharedMemory a, b;
    ASSERT_TRUE(a.create(name, 100));
    EXPECT_FALSE(b.create(name, 100));
    MLSemaphore s1, s2;  // (Windows: one namespace for both kinds of object)
    ASSERT_TRUE(s1.create(name + "s", true));
    EXPECT_FALSE(s2.create(name + "s", true));
    const auto msgs = log.read();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].first, "MLSharedMemory");
    EXPECT_EQ(msgs[1].first, "test");
}
