// MLThread and MLApp.
#include "IpcTestUtil.h"
#include "MLApp.h"
#include "MLSemaphore.h"
#include "MLThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace kxipctest;

namespace {
// CountingThread counts its entries into run() and records the context it saw, then parks on wake
// until stopFlag is set. Any wait result other than Signalled also ends the loop, so a failing
// semaphore makes run() return instead of spinning.
class CountingThread : public MLThread {
public:
    explicit CountingThread(void* ctx) : MLThread(ctx) {}
    void run() override {
        runs++;
        seenContext = context();
        while (!stopFlag) {
            if (wake.wait(-1) != MLSemaphore::Signalled) break;
        }
    }
    std::atomic<int> runs{0};
    std::atomic<bool> stopFlag{false};
    // Written only by the worker before it blocks; the test reads it after join(5000).
    void* seenContext = nullptr;
    MLSemaphore wake;
};

// Allocates and frees in a loop until released: a thread ended from outside
// would likely stop inside the allocator with its lock taken.
class StuckThread : public MLThread {
public:
    // Each pass allocates a vector of 64 to 4159 bytes (64 + ticks % 4096), writes its first byte
    // and frees it, so the thread spends most of its time inside new or delete. For example, pass
    // 4100 allocates 64 + 4 = 68 bytes.
    void run() override {
        while (!release) {
            std::vector<char>* v = new std::vector<char>(static_cast<size_t>(64 + ticks % 4096));
            (*v)[0] = 1;
            delete v;
            ticks++;
        }
        // This is the last store run() makes on the object; the join-timeout test waits on it
        // before letting t go out of scope.
        ended = true;
    }
    // Polls every 5 ms, up to 2000 times (about 10 s), until two passes have completed, so the
    // thread is known to be looping before a join is tried. Returns false if it never got there.
    bool waitUntilLooping() {
        for (int i = 0; i < 2000 && ticks < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ticks >= 2;
    }
    std::atomic<bool> release{false}, ended{false};
    std::atomic<int> ticks{0};
};
}  // namespace

// A second start() on a running thread returns false and makes no second thread, so runs stays 1.
// Stdout is captured only around the stop to show that an orderly join prints nothing, unlike the
// timed-out join below.
TEST(MLThread, StartTwiceCreatesOneThreadAndOrderlyStopJoins) {
    int owner = 0;
    CountingThread t(&owner);
    ASSERT_TRUE(t.wake.create(uniqueName("wake"), true));
    EXPECT_EQ(t.context(), &owner);
    ASSERT_TRUE(t.start());
    EXPECT_FALSE(t.start());
    for (int i = 0; i < 200 && t.runs == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    testing::internal::CaptureStdout();
    // The flag must be set before the release: the woken loop checks stopFlag, and if it is still
    // false it waits again and join runs into its timeout.
    t.stopFlag = true;
    ASSERT_TRUE(t.wake.release());
    t.join(5000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_FALSE(t.isStarted());
    EXPECT_EQ(t.runs, 1);
    EXPECT_EQ(t.seenContext, &owner);
}

// join(200) on a thread that never ends returns false, prints "\nJoin failed", and leaves the
// object not started but abandoned, while the thread itself keeps running.
TEST(MLThread, JoinTimeOutPrintsAndGivesTheThreadUpWithoutEndingIt) {
    StuckThread t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.waitUntilLooping());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(t.join(200));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\nJoin failed");
    EXPECT_FALSE(t.isStarted());
    EXPECT_TRUE(t.abandoned());
    // The thread runs on, and this thread can still allocate: nothing was
    // left locked by a thread ended halfway.
    const int ticks = t.ticks;
    // Waits in 1 ms steps, up to 2000 times, for ticks to move past the snapshot; growth proves
    // the thread was left running.
    for (int i = 0; i < 2000 && t.ticks == ticks; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(t.ticks, ticks) << "the thread was ended";
    // A thousand allocations of 1 to 1000 bytes on this thread would block here if the worker had
    // been ended while holding the allocator's lock.
    for (int i = 0; i < 1000; ++i) delete new std::vector<char>(static_cast<size_t>(1 + i));
    // Its owner keeps it alive; once released, it ends by itself.
    t.release = true;
    // Up to 10 s of 5 ms polls for ended. Until then run() still reads release and writes ticks on
    // t, so t must stay alive.
    for (int i = 0; i < 2000 && !t.ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Storing ended is the thread's last touch of the object (the entry
    // routine returns right after run()), so the object may go now.
    ASSERT_TRUE(t.ended) << "the released thread did not end; its object must outlive it";
}

// With release set before the join, the loop exits, and join(5000) returns true without marking
// the thread abandoned.
TEST(MLThread, JoinOfAThreadThatEndsReportsIt) {
    StuckThread t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.waitUntilLooping());
    t.release = true;
    EXPECT_TRUE(t.join(5000));
    EXPECT_FALSE(t.abandoned());
    EXPECT_TRUE(t.ended);
}

namespace {
// RecordingApp logs every delivered message (code, argument, and whether it arrived on the main
// thread) and counts onStart and onStop calls. Tests install handler to react to a code, for
// example to stop the loop.
class RecordingApp : public MLApp {
public:
    void onStart() override { started++; }
    void onStop() override { stopped++; }
    // The loop asks this when a quit arrives; a busy answer refuses the quit.
    bool isBusy() override {
        // Defers to MLApp's own busy flag, the one setBusy sets, and only records that a quit met
        // a busy loop. quitRefused is atomic because a worker polls it.
        const bool busy = MLApp::isBusy();
        if (busy) quitRefused = true;
        return busy;
    }
    void onMainThreadMessage(int code, void* argument) override {
        codes.push_back(code);
        args.push_back(argument);
        onMainThread.push_back(isMainThread());
        if (handler) handler(code);
    }
    std::vector<int> codes;
    std::vector<void*> args;
    std::vector<bool> onMainThread;
    std::function<void(int)> handler;
    int started = 0, stopped = 0;
    std::atomic<bool> quitRefused{false};
};
}  // namespace

// All 513 posts from a worker return 1, but only 512 pairs are delivered, in order, each with an
// argument three times its code (code 4 carries 12). The handler stops the loop at 512, and run()
// returns 0 without printing.
TEST(MLApp, QueueKeepsSlotOrderAndLosesThe513thPair) {
    RecordingApp app;
    EXPECT_EQ(MLApp::instance(), &app);
    // 513 pairs queued before the main thread runs (from another thread).
    std::thread t([&] {
        for (int i = 1; i <= 513; ++i)
            EXPECT_EQ(app.postToMainThread(i, reinterpret_cast<void*>(static_cast<intptr_t>(i * 3))), 1);
    });
    t.join();
    // The handler is installed after the posts but before run(), so the loop drains pairs that
    // were queued before it started.
    app.handler = [&](int code) {
        if (code == 512) app.stop();
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.run(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    ASSERT_EQ(app.codes.size(), 512u);
    for (int i = 0; i < 512; ++i) {
        EXPECT_EQ(app.codes[static_cast<size_t>(i)], i + 1);
        EXPECT_EQ(app.args[static_cast<size_t>(i)], reinterpret_cast<void*>(static_cast<intptr_t>((i + 1) * 3)));
        EXPECT_TRUE(app.onMainThread[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(app.started, 1);
    EXPECT_EQ(app.stopped, 1);
    EXPECT_FALSE(app.isRunning());
}

// Sequence: code 1 sets busy and calls stop(), which posts a quit and returns 1. The loop asks
// isBusy, refuses the quit and prints its message. The worker sees quitRefused and posts code 2,
// which clears busy and posts a quit that does end run().
TEST(MLApp, QuitIsIgnoredWhileBusy) {
    RecordingApp app;
    bool loopWentOn = false;
    app.handler = [&](int code) {
        if (code == 1) {
            app.setBusy(true);
            EXPECT_EQ(app.stop(), 1);  // posts the quit, which the loop refuses
        } else if (code == 2) {
            loopWentOn = true;  // handled after the refused quit
            app.setBusy(false);
            EXPECT_TRUE(app.postQuit());
        }
    };
    std::thread t([&] {
        app.postToMainThread(1, nullptr);
        // Code 2 goes only after the loop has met (and refused) the quit;
        // bounded, so that a quit never seen fails instead of hanging.
        for (int i = 0; i < 5000 && !app.quitRefused; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        app.postToMainThread(2, nullptr);
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.run(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    t.join();
    EXPECT_TRUE(app.quitRefused);
    EXPECT_TRUE(loopWentOn);
    EXPECT_EQ(out, "\nMFC: Can't quit now, I'm busy!");
    EXPECT_FALSE(app.isBusy());
}

// run() called from a worker returns 0 at once, without calling onStart or entering the loop.
TEST(MLApp, RunFromAnotherThreadReturnsZeroAtOnce) {
    RecordingApp app;
    int result = -5;
    std::thread t([&] { result = app.run(); });
    t.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(app.started, 0);
    EXPECT_FALSE(app.isRunning());
}

// Without run(), sendToMainThread on this thread handles the already posted code 5 before 6, and
// both are done before it returns 1.
TEST(MLApp, SendFromTheMainThreadRunsTheQueueAtOnce) {
    RecordingApp app;
    app.postToMainThread(5, nullptr);
    int x = 0;
    EXPECT_EQ(app.sendToMainThread(6, &x), 1);
    ASSERT_EQ(app.codes.size(), 2u);
    EXPECT_EQ(app.codes[0], 5);
    EXPECT_EQ(app.codes[1], 6);
    EXPECT_EQ(app.args[1], &x);
}

// The worker's send blocks until the running loop has handled code 7, so codes.size() read right
// after it is 1. Code 99 then makes the handler stop the loop.
TEST(MLApp, SendFromAWorkerReturnsAfterTheMainThreadHandledIt) {
    RecordingApp app;
    std::atomic<int> handledBeforeReturn{-1};
    app.handler = [&](int code) {
        if (code == 99) app.stop();
    };
    std::thread t([&] {
        app.sendToMainThread(7, nullptr);
        handledBeforeReturn = static_cast<int>(app.codes.size());
        app.postToMainThread(99, nullptr);
    });
    EXPECT_EQ(app.run(), 0);
    t.join();
    EXPECT_EQ(handledBeforeReturn, 1);
    ASSERT_EQ(app.codes.size(), 2u);
    EXPECT_TRUE(app.onMainThread[0]);
}

// stop() while not running reports that. From another thread it first warns about the thread and
// then also reports not running, giving three lines in all.
TEST(MLApp, WrongThreadAndNotRunningMessages) {
    RecordingApp app;
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.stop(), 0);
    std::thread t([&] { EXPECT_EQ(app.stop(), 0); });
    t.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "\nError! MLApp is not running!"
              "\nWARNING! loop is not being stopped from the main thread!!!"
              "\nError! MLApp is not running!");
}
