// The peer program of the cross-process IPC tests. The 64-bit tests start the
// 32-bit build of it (and the other way round where a tree has a peer), so
// every case below runs across bitness. Commands (argv[1]):
//   shm-create NAME SIZE READY GO   create, check zeros, write pattern A, release READY, wait GO
//   shm-read NAME SIZE              open, check pattern A, write pattern B (exit 3 on mismatch)
//   serve REQ REP N                 N times: wait REQ forever, release REP
//   call REQ REP N                  N times: release REQ (must work), wait REP up to 10 s
//   release-after SEM MS            open SEM, sleep MS, release it
//   count-one SEM                   SEM has count 1: release fails, wait(0) ok, wait(0) times out, release ok
//   hold-shm-create NAME SIZE READY / hold-shm-open NAME SIZE READY
//   hold-sem-create NAME READY      / hold-sem-open NAME READY
//                                   do it, release READY, then sleep until killed
//   hold-sem-create-leader-ends NAME READY ENDED
//                                   as hold-sem-create, but a second thread holds on
//                                   while the main thread ends, and releases ENDED
//                                   once it has ended
//   hold-lock NAME READY            take the machine lock NAME (must be free), release
//                                   READY, then sleep until killed
//   buffer NAME SIZE INIT READY GO  MLSharedBuffer (INIT 1: with pattern A as initial data),
//                                   release READY, wait GO
//   sweep                           mlSweepStaleObjects (exit code: the number removed, max 100)
//   absent NAME...                  none of the names opens as a segment or a semaphore
//                                   (exit 3, naming it on stderr, if one does)
// Exit code 0 on success; 2 when an object could not be created or opened,
// 3 on wrong contents or results, 4 on a time-out, 9 on a usage error.
#include "MLMachineLock.h"
#include "MLObjectNames.h"
#include "MLSemaphore.h"
#include "MLSharedMemory.h"
#include "TestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
unsigned char patternA(int i) { return static_cast<unsigned char>((i * 31 + 7) & 0xff); }
unsigned char patternB(int i) { return static_cast<unsigned char>((i * 13 + 101) & 0xff); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

[[noreturn]] void holdForever() {
    for (;;) sleepMs(1000);
}

int releaseReady(const char* name) {
    MLSemaphore ready;
    if (!ready.open(name) || !ready.release()) return 2;
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) return 9;
    const std::string cmd = argv[1];
    auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };

    if (cmd == "shm-create" && argc == 6) {
        const int size = std::atoi(arg(3));
        MLSharedMemory m;
        if (!m.create(arg(2), size)) return 2;
        for (int i = 0; i < size; ++i)
            if (m.data()[i] != 0) return 3;
        for (int i = 0; i < size; ++i) m.data()[i] = patternA(i);
        if (releaseReady(arg(4))) return 2;
        MLSemaphore go;
        if (!go.open(arg(5))) return 2;
        return go.wait(30000) == MLSemaphore::Signalled ? 0 : 4;
    }
    if (cmd == "shm-read" && argc == 4) {
        const int size = std::atoi(arg(3));
        MLSharedMemory m;
        if (!m.open(arg(2), size)) return 2;
        for (int i = 0; i < size; ++i)
            if (m.data()[i] != patternA(i)) return 3;
        for (int i = 0; i < size; ++i) m.data()[i] = patternB(i);
        return 0;
    }
    if ((cmd == "serve" || cmd == "call") && argc == 5) {
        MLSemaphore req, rep;
        if (!req.open(arg(2)) || !rep.open(arg(3))) return 2;
        const int n = std::atoi(arg(4));
        for (int i = 0; i < n; ++i) {
            if (cmd == "serve") {
                if (req.wait(-1) != MLSemaphore::Signalled) return 3;
                if (!rep.release()) return 3;
            } else {
                if (!req.release()) return 3;
                const MLSemaphore::WaitResult r = rep.wait(10000);
                if (r == MLSemaphore::TimedOut) return 4;
                if (r != MLSemaphore::Signalled) return 3;
            }
        }
        return 0;
    }
    if (cmd == "release-after" && argc == 4) {
        MLSemaphore s;
        if (!s.open(arg(2))) return 2;
        sleepMs(std::atoi(arg(3)));
        return s.release() ? 0 : 3;
    }
    if (cmd == "count-one" && argc == 3) {
        MLSemaphore s;
        if (!s.open(arg(2))) return 2;
        if (s.release()) return 3;
        if (s.wait(0) != MLSemaphore::Signalled) return 3;
        if (s.wait(0) != MLSemaphore::TimedOut) return 3;
        return s.release() ? 0 : 3;
    }
    if ((cmd == "hold-shm-create" || cmd == "hold-shm-open") && argc == 5) {
        MLSharedMemory m;
        const bool ok = cmd == "hold-shm-create" ? m.create(arg(2), std::atoi(arg(3)))
                                                  : m.open(arg(2), std::atoi(arg(3)));
        if (!ok) return 2;
        if (releaseReady(arg(4))) return 2;
        holdForever();
    }
    if ((cmd == "hold-sem-create" || cmd == "hold-sem-open") && argc == 4) {
        MLSemaphore s;
        const bool ok = cmd == "hold-sem-create" ? s.create(arg(2), true) : s.open(arg(2));
        if (!ok) return 2;
        if (releaseReady(arg(3))) return 2;
        holdForever();
    }
    if (cmd == "hold-sem-create-leader-ends" && argc == 5) {
        static MLSemaphore s;
        if (!s.create(arg(2), true)) return 2;
        const kxtest::ThreadHandle leader = kxtest::currentThreadHandle();
        const std::string ended = arg(4);
        std::thread([leader, ended] {
            // Only a sign that the main thread has ended: the test waits for it.
            if (kxtest::waitForThreadEnd(leader)) releaseReady(ended.c_str());
            holdForever();
        }).detach();
        if (releaseReady(arg(3))) return 2;
        kxtest::endCurrentThread();  // the process lives on in the thread above
    }
    if (cmd == "hold-lock" && argc == 4) {
        MLMachineLock lock;
        if (!lock.openOrCreate(arg(2))) return 2;
        if (lock.wait(0) != MLMachineLock::Taken) return 3;
        if (releaseReady(arg(3))) return 2;
        holdForever();
    }
    if (cmd == "buffer" && argc == 7) {
        const int size = std::atoi(arg(3));
        std::string initial(static_cast<size_t>(size), '\0');
        for (int i = 0; i < size; ++i) initial[static_cast<size_t>(i)] = static_cast<char>(patternA(i));
        MLSharedBuffer b(arg(2), std::atoi(arg(4)) ? initial.data() : nullptr, size);
        if (!b.data()) return 2;
        if (releaseReady(arg(5))) return 2;
        MLSemaphore go;
        if (!go.open(arg(6))) return 2;
        return go.wait(30000) == MLSemaphore::Signalled ? 0 : 4;
    }
    if (cmd == "absent" && argc >= 3) {
        int found = 0;
        for (int i = 2; i < argc; ++i) {
            MLSharedMemory m;
            MLSemaphore s;
            if (m.open(argv[i], 1) || s.open(argv[i])) {
                std::fprintf(stderr, "kx_ipc_peer: %s is still there\n", argv[i]);
                ++found;
            }
        }
        return found ? 3 : 0;
    }
    if (cmd == "sweep") {
        const int n = mlSweepStaleObjects();
        return n > 100 ? 100 : n;
    }
    std::fprintf(stderr, "kx_ipc_peer: bad command\n");
    return 9;
}
