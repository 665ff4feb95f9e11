// MLPipe on POSIX: a client of another user is refused by its credentials; a
// process that holds a name's lock for a moment is no server.
#include "PipeTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kxpipetest;

TEST(PipePosix, PeersOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    const std::string name = uniquePipeName("g");
    MLPipe server;
    ASSERT_TRUE(server.createPipeToReadFrom(name));
    const std::string folder = MLPipe::pipeFolder();
    // Open the way for the other user for this test only: the folder and the
    // socket otherwise keep every other user out before credentials matter.
    ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(chmod(server.path().c_str(), 0666), 0);
    std::atomic<bool> stranger{false};
    Received got;
    std::thread reader([&] {
        testing::internal::CaptureStdout();
        got = readOne(server, 2056);
        stranger = testing::internal::GetCapturedStdout().find("Refused a client of another user") !=
                   std::string::npos;
    });
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(7);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", server.path().c_str());
        if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) _exit(8);
        const unsigned char msg[4] = {'e', 'v', 'i', 'l'};
        (void)!send(fd, msg, sizeof msg, MSG_NOSIGNAL);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(folder.c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stranger could not connect";
    EXPECT_TRUE(writeMessage(name, patternBytes(9, 20)));  // the next own client is served
    reader.join();
    EXPECT_TRUE(stranger.load());
    EXPECT_EQ(got.bytes, patternBytes(9, 20));
}

// A sweep of the pipe folder or a client's check for a stale name holds the
// name's lock for a moment (and removes the files of a server that is gone).
// A server created meanwhile, in another process of the other bitness, is
// not turned away as if a server held the name: it serves it.
TEST(PipePosix, APassingLockHolderIsNoServer) {
    const std::string name = uniquePipeName("h");
    const std::string folder = MLPipe::pipeFolder();
    ASSERT_FALSE(folder.empty());
    const std::string lockPath = folder + "/" + name + ".lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    std::string dir = kxtest::peerBinDir();
    if (dir.empty()) dir = kxtest::binDir();
    std::atomic<int> created{-3};
    std::thread server([&] { created = kxtest::runProcess({dir + kxtest::programFile("kx_pipe_peer"), "create", name}, 30000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Lets go as the sweep does: the files of a name without server go.
    unlink(lockPath.c_str());
    close(fd);
    server.join();
    EXPECT_EQ(created.load(), 0) << "the server took the passing holder for a server (5) or failed";
}
