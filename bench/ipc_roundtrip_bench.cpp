// Round trip of a semaphore pair (request, reply) between this process and a
// peer of the other bitness: MLSemaphore against a bare futex ping-pong
// (Linux) or a bare Win32 semaphore ping-pong (Windows), measured in the same
// run with the rounds interleaved. The ratio is the floor that the audio path
// is held to.
//
//   kx_ipc_bench [--trips N] [--rounds R] [--peer PROGRAM]
// Peer commands (started by the bench itself):
//   kx_ipc_bench serve-ml REQ REP N | serve-raw NAME N
#include "BenchPlatform.h"
#include "MLProcess.h"
#include "MLSemaphore.h"
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using kxtest::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

int bits() { return static_cast<int>(sizeof(void*) * 8); }

// Both methods: the caller waits for the reply with this time-out, the server
// waits for the request without limit (the semaphore-pair pattern of every link call).
const int kCallTimeoutMs = 10000;

// ---- peer side ---------------------------------------------------------------
int servePeer(int argc, char** argv) {
    const std::string cmd = argv[1];
    if (cmd == "serve-ml" && argc == 5) {
        MLSemaphore req, rep;
        if (!req.open(argv[2]) || !rep.open(argv[3])) return 2;
        const long n = std::atol(argv[4]);
        for (long i = 0; i < n; ++i) {
            if (req.wait(-1) != MLSemaphore::Signalled) return 3;
            rep.release();
        }
        return 0;
    }
    if (cmd == "serve-raw" && argc == 4) {
        kxbench::RawPair raw;
        if (!raw.open(argv[2])) return 2;
        const long n = std::atol(argv[3]);
        for (long i = 0; i < n; ++i) raw.serve();
        return 0;
    }
    return 9;
}

// ---- measuring side ----------------------------------------------------------
struct Stats {
    std::vector<double> us;
    void add(double v) { us.push_back(v); }
    double pct(double p) {
        std::sort(us.begin(), us.end());
        return us[std::min(us.size() - 1, static_cast<size_t>(p * static_cast<double>(us.size())))];
    }
    double mean() const {
        double s = 0;
        for (double v : us) s += v;
        return s / static_cast<double>(us.size());
    }
    // The mean without the slowest 0.1% (stalls of a busy machine).
    double trimmedMean() {
        std::sort(us.begin(), us.end());
        const size_t n = us.size() - us.size() / 1000;
        double s = 0;
        for (size_t i = 0; i < n; ++i) s += us[i];
        return s / static_cast<double>(n);
    }
};

// The bench of the other bitness when this tree has one, else this program.
std::string peerProgram() {
    const std::string peer = kxtest::peerProgram("kx_ipc_bench");
    return peer.empty() ? kxtest::ownProgram("kx_ipc_bench") : peer;
}

template <typename Call>
bool timeTrips(long warm, long trips, Stats& stats, Call call) {
    for (long i = 0; i < warm; ++i) call();
    for (long i = 0; i < trips; ++i) {
        const Clock::time_point t0 = Clock::now();
        call();
        stats.add(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return true;
}

bool roundML(const std::string& peer, long warm, long trips, Stats& stats) {
    static int k = 0;
    const std::string base = "kxbench" + std::to_string(mlCurrentProcessId()) + "-" + std::to_string(k++);
    MLSemaphore req, rep;
    if (!req.create(base + "req", true) || !rep.create(base + "rep", true)) return false;
    ChildProcess c;
    if (!c.start({peer, "serve-ml", base + "req", base + "rep", std::to_string(warm + trips)})) return false;
    bool ok = true;
    timeTrips(warm, trips, stats, [&] {
        req.release();
        if (rep.wait(kCallTimeoutMs) != MLSemaphore::Signalled) ok = false;
    });
    return c.wait(20000) == 0 && ok;
}

bool roundRaw(const std::string& peer, long warm, long trips, Stats& stats) {
    static int k = 0;
    const std::string base = "kxbraw" + std::to_string(mlCurrentProcessId()) + "-" + std::to_string(k++);
    kxbench::RawPair raw;
    if (!raw.create(base)) return false;
    ChildProcess c;
    if (!c.start({peer, "serve-raw", base, std::to_string(warm + trips)})) return false;
    timeTrips(warm, trips, stats, [&] { raw.call(); });
    const bool ok = c.wait(20000) == 0;
    raw.close();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strncmp(argv[1], "serve-", 6) == 0) return servePeer(argc, argv);
    long trips = 20000, rounds = 5;
    std::string peer = peerProgram();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--trips")) trips = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds")) rounds = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--peer")) peer = argv[i + 1];
    }
    const long warm = std::max(2000L, trips / 10);
    std::printf("Kestrix IPC round trip: %d-bit <-> peer %s\n", bits(), peer.c_str());
    std::printf("%ld timed round trips per round, %ld rounds, methods interleaved\n", trips, rounds);
    int status = 0;
    for (const bool pin : {false, true}) {
        if (!kxbench::pinToCpu(pin ? 0 : -1)) continue;
        Stats ml, raw;
        for (long r = 0; r < rounds; ++r) {
            // Alternate which method goes first, so that neither always
            // follows the other's peer start or exit.
            const bool ok = (r % 2 == 0) ? (roundML(peer, warm, trips, ml) && roundRaw(peer, warm, trips, raw))
                                         : (roundRaw(peer, warm, trips, raw) && roundML(peer, warm, trips, ml));
            if (!ok) {
                std::printf("a round failed (peer not started or did not answer)\n");
                return 2;
            }
        }
        std::printf("\nplacement: %s\n", pin ? "both processes on CPU 0" : "the scheduler's choice");
        for (int m = 0; m < 2; ++m) {
            Stats& s = m == 0 ? ml : raw;
            std::printf("  %-26s median %7.2f us  mean %7.2f us (trimmed %6.2f)  p99 %8.2f us  p99.9 %8.2f us"
                        "  max %9.1f us\n",
                        m == 0 ? "MLSemaphore pair" : kxbench::RawPair::label(), s.pct(0.5), s.mean(), s.trimmedMean(),
                        s.pct(0.99), s.pct(0.999), s.pct(1.0));
        }
        std::printf("  ratio MLSemaphore / bare: %.2f (median), %.2f (mean), %.2f (trimmed mean)\n",
                    ml.pct(0.5) / raw.pct(0.5), ml.mean() / raw.mean(), ml.trimmedMean() / raw.trimmedMean());
    }
    kxbench::pinToCpu(-1);
    return status;
}
