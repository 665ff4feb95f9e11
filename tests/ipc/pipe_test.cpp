// MLPipe: one message per connection across processes of both bitnesses, the
// first-instance rule, the error of a missing server, a killed server's name
// taken over, the empty message, busy waits, oversized messages and (POSIX)
// the user-only folder; peer credentials in pipe_test_posix.cpp.
#include "PipeTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace kxpipetest;

namespace {

std::string peer() {
    std::string dir = kxtest::peerBinDir();
    if (dir.empty()) dir = kxtest::binDir();
    return dir + kxtest::programFile("kx_pipe_peer");
}

unsigned long sumOf(const std::vector<unsigned char>& v) {
    unsigned long s = 0;
    for (unsigned char c : v) s += c;
    return s;
}

// A peer running in the background; its exit code once it ended.
class BackgroundPeer {
public:
    explicit BackgroundPeer(std::vector<std::string> args, int timeoutMs = 60000) {
        args.insert(args.begin(), peer());
        thread_ = std::thread([this, args, timeoutMs] { exitCode_ = kxtest::runProcess(args, timeoutMs); done_ = true; });
    }
    ~BackgroundPeer() { thread_.join(); }
    int wait() {
        thread_.join();
        thread_ = std::thread([] {});
        return exitCode_;
    }
    bool done() const { return done_; }

private:
    std::thread thread_;
    std::atomic<int> exitCode_{-3};
    std::atomic<bool> done_{false};
};

// Waits (at most 20 s) until the report file has at least n lines.
std::vector<std::string> waitForLines(const std::string& report, size_t n, const BackgroundPeer* p = nullptr) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) {
        lines = kxtest::readLines(report);
        if (lines.size() >= n || (p && p->done())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

}  // namespace

TEST(Pipe, MessagesOfEveryConnectionArriveWholeAcrossBitness) {
    const std::string name = uniquePipeName("a");
    const std::string report = kxtest::tempPath("kx-pipe-report", ".txt");
    BackgroundPeer server({"serve", name, "3", report});
    ASSERT_EQ(waitForLines(report, 1, &server), std::vector<std::string>{"ready"});

    const std::vector<std::vector<unsigned char>> messages = {patternBytes(1, 2056), patternBytes(2, 1),
                                                              patternBytes(3, 2056)};
    for (const auto& m : messages) ASSERT_TRUE(writeMessage(name, m));
    EXPECT_EQ(server.wait(), 0);
    std::vector<std::string> expected = {"ready"};
    for (const auto& m : messages) expected.push_back(std::to_string(m.size()) + " " + std::to_string(sumOf(m)));
    EXPECT_EQ(kxtest::readLines(report), expected);
    kxtest::removeFile(report);

    // And the other way: this process serves, the peer writes.
    MLPipe own;
    ASSERT_TRUE(own.createPipeToReadFrom(name));
    Received got;
    std::thread reader([&] { got = readOne(own, 2056); });
    EXPECT_EQ(kxtest::runProcess({peer(), "write", name, "2056", "4"}, 30000), 0);
    reader.join();
    EXPECT_TRUE(got.ok);
    EXPECT_FALSE(got.truncated);
    EXPECT_EQ(got.bytes, patternBytes(4, 2056));
}

TEST(Pipe, FirstServerOfANameWinsInEveryProcess) {
    const std::string name = uniquePipeName("b");
    {
        MLPipe first, second;
        ASSERT_TRUE(first.createPipeToReadFrom(name));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(second.createPipeToReadFrom(name));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // silently
        EXPECT_EQ(kxtest::runProcess({peer(), "create", name}, 30000), 5);
    }
    // The name is free again once the server closed.
    EXPECT_EQ(kxtest::runProcess({peer(), "create", name}, 30000), 0);

    // A server in the peer process keeps this process from serving the name.
    const std::string report = kxtest::tempPath("kx-pipe-report", ".txt");
    BackgroundPeer holder({"serve", name, "1", report});
    ASSERT_EQ(waitForLines(report, 1, &holder), std::vector<std::string>{"ready"});
    MLPipe loser;
    EXPECT_FALSE(loser.createPipeToReadFrom(name));
    ASSERT_TRUE(writeMessage(name, patternBytes(5, 10)));  // lets the peer end
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(kxtest::readLines(report).size(), 2u);
    kxtest::removeFile(report);
}

TEST(Pipe, OpeningANameWithoutServerFailsAtOnceWithError2) {
    MLPipe client;
    testing::internal::CaptureStdout();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.openForWriting(uniquePipeName("none")));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open pipe, error 2\n");
    EXPECT_EQ(client.error(), 2);
    EXPECT_LT(took, std::chrono::seconds(5));  // no busy wait for a missing server
    EXPECT_FALSE(client.isOpen());
}

TEST(Pipe, NameOfAKilledServerIsTakenOverAndCleanedUp) {
    const std::string name = uniquePipeName("c");
    const std::string report = kxtest::tempPath("kx-pipe-report", ".txt");
    // The peer's pid is not known to runProcess: the held server is ended
    // through the run's time-out, which kills it.
    BackgroundPeer holder({"hold", name, report}, 1500);
    ASSERT_EQ(waitForLines(report, 1, &holder), std::vector<std::string>{"ready"});
    EXPECT_EQ(holder.wait(), -2);  // killed, not closed
    kxtest::removeFile(report);

    MLPipe client;
    EXPECT_FALSE(client.openForWriting(name));
    EXPECT_EQ(client.error(), 2);
    MLPipe server;
    ASSERT_TRUE(server.createPipeToReadFrom(name));
    Received got;
    std::thread reader([&] { got = readOne(server, 100); });
    EXPECT_TRUE(writeMessage(name, patternBytes(6, 33)));
    reader.join();
    EXPECT_EQ(got.bytes, patternBytes(6, 33));
    // Where files have owners and modes, the pipe is a socket in a folder of
    // this user only, and the server's close removes its files.
    if (kxtest::systemHasFileModes()) {
        const std::string folder = MLPipe::pipeFolder();
        const kxtest::FileFacts f = kxtest::fileFacts(folder);
        ASSERT_TRUE(f.exists) << folder;
        EXPECT_EQ(f.mode, 0700u);
        EXPECT_TRUE(f.ownedByUser);
        const kxtest::FileFacts socket = kxtest::fileFacts(server.path());
        ASSERT_TRUE(socket.exists) << server.path();
        EXPECT_TRUE(socket.socket);
        EXPECT_EQ(socket.mode, 0600u);
        server.close();
        EXPECT_FALSE(kxtest::fileFacts(server.path()).exists);
        EXPECT_FALSE(kxtest::fileFacts(folder + "/" + name + ".lock").exists);
    }
}

TEST(Pipe, EmptyMessageWakesAServerWaitingForAClient) {
    const std::string name = uniquePipeName("d");
    MLPipe server;
    ASSERT_TRUE(server.createPipeToReadFrom(name));
    Received got;
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        reading = true;
        got = readOne(server, 2056);
    });
    // The reader is on its way into the wait for a client; whether the empty
    // message comes just before or after it blocks, it must wake it.
    for (int i = 0; i < 2000 && !reading; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(reading) << "the reader thread never ran";
    bool sent = false;
    for (int i = 0; i < 100 && !sent; ++i) {
        sent = MLPipe::sendEmptyMessage(name);
        if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(got.ok);
    ASSERT_EQ(got.count, 1);
    EXPECT_EQ(got.bytes[0], 0);
    EXPECT_FALSE(MLPipe::sendEmptyMessage(uniquePipeName("none")));
}

TEST(Pipe, ClientWaitsWhileTheServerHandsTheLastMessageOn) {
    const std::string name = uniquePipeName("e");
    MLPipe server;
    ASSERT_TRUE(server.createPipeToReadFrom(name));
    std::vector<Received> got;
    std::thread reader([&] {
        for (int i = 0; i < 3; ++i) {
            got.push_back(readOne(server, 2056));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // busy with it
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    for (int seed = 10; seed < 13; ++seed)
        writers.emplace_back([&, seed] { written += writeMessage(name, patternBytes(seed, 2056)) ? 1 : 0; });
    for (auto& w : writers) w.join();
    reader.join();
    EXPECT_EQ(written.load(), 3);
    ASSERT_EQ(got.size(), 3u);
    std::vector<unsigned long> sums, expected;
    for (const auto& r : got) {
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.count, 2056);
        sums.push_back(sumOf(r.bytes));
    }
    for (int seed = 10; seed < 13; ++seed) expected.push_back(sumOf(patternBytes(seed, 2056)));
    std::sort(sums.begin(), sums.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sums, expected);
}

TEST(Pipe, OversizedMessageIsCutAndTheNextOneArrives) {
    const std::string name = uniquePipeName("f");
    MLPipe server;
    ASSERT_TRUE(server.createPipeToReadFrom(name));
    Received first, second;
    std::thread reader([&] {
        first = readOne(server, 2056);
        second = readOne(server, 2056);
    });
    EXPECT_TRUE(writeMessage(name, patternBytes(7, 3000)));
    EXPECT_TRUE(writeMessage(name, patternBytes(8, 2056)));
    reader.join();
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.truncated);
    EXPECT_EQ(first.count, 2056);
    EXPECT_TRUE(second.ok);
    EXPECT_FALSE(second.truncated);
    EXPECT_EQ(second.bytes, patternBytes(8, 2056));
}
