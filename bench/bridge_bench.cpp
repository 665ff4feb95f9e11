// kx_bridge_bench: what one bridged call costs, next to the physical floor.
//
// In one run it measures the median and p99 of
//   - the floor: an MLSemaphore request/reply round trip with a process of
//     the other bitness (kx_ipc_bench serving);
//   - one bridged audio block, stereo, synchronous mode, for 32, 64, 256 and
//     1024 frames, through a bundle around the 32-bit passthrough test
//     plug-in; the same plug-in (this bitness) called in-process; the
//     bridged block in performance mode;
//   - a bridged getParameter; VSTPluginMain to a ready AEffect;
// and prints a table, each bridged figure's ratio to the floor, and the same
// as one JSON line for tooling.
// Then a late block, in performance modes 0, 1 and 2: a host that calls
// 64-frame blocks at their real pace (1.45 ms at 44.1 kHz) while the 32-bit
// slow test plug-in sleeps 1 s in one block; printed are the host's longest
// block of the episode (the one wait, mode 0 and 1) and its longest block
// after that one, while the plug-in still sleeps.
//   build/linux64/bin/kx_bridge_bench [--blocks N]
#include "Bundle.h"
#include "MLProcess.h"
#include "MLSemaphore.h"
#include "TestHost.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using Clock = std::chrono::steady_clock;

namespace {

struct Figure {
    std::string name;
    double median = 0, p99 = 0;
    bool bridged = false;
};

Figure summarize(const std::string& name, std::vector<double> us, bool bridged) {
    Figure f;
    f.name = name;
    f.bridged = bridged;
    if (us.empty()) return f;
    std::sort(us.begin(), us.end());
    f.median = us[us.size() / 2];
    f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return f;
}

template <typename F>
std::vector<double> timeEach(int warm, int count, F f) {
    for (int i = 0; i < warm; ++i) f();
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Clock::time_point t0 = Clock::now();
        f();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
}

bool floorTrips(int count, std::vector<double>* us) {
    const std::string base = "kxbridgebench" + std::to_string(mlCurrentProcessId());
    MLSemaphore request, reply;
    if (!request.create(base + "req", true) || !reply.create(base + "rep", true)) return false;
    ChildProcess peer;
    const int warm = count / 10;
    if (!peer.start({peerBinDir() + programFile("kx_ipc_bench"), "serve-ml", base + "req", base + "rep",
                     std::to_string(warm + count)}))
        return false;
    bool ok = true;
    *us = timeEach(warm, count, [&] {
        request.release();
        ok = ok && reply.wait(10000) == MLSemaphore::Signalled;
    });
    return peer.wait(20000) == 0 && ok;
}

struct Stereo {
    explicit Stereo(int frames) : l(static_cast<size_t>(frames), 0.25f), r(static_cast<size_t>(frames), -0.25f),
                                   ol(static_cast<size_t>(frames)), orr(static_cast<size_t>(frames)) {}
    void* in[2] = {nullptr, nullptr};
    void* out[2] = {nullptr, nullptr};
    void** inputs() { in[0] = l.data(); in[1] = r.data(); return in; }
    void** outputs() { out[0] = ol.data(); out[1] = orr.data(); return out; }
    std::vector<float> l, r, ol, orr;
};

std::vector<double> blocks(TestHost& host, int frames, int count) {
    Stereo s(frames);
    host.dispatch(vst::effSetBlockSize, 0, frames);
    host.resume();
    std::vector<double> us = timeEach(count / 10, count, [&] {
        host.process(ProcessCall::Replacing, s.inputs(), s.outputs(), frames);
    });
    host.suspend();
    return us;
}

std::unique_ptr<TestHost> load(const std::string& path, double* loadUs) {
    std::unique_ptr<TestHost> host(new TestHost);
    std::string error;
    const Clock::time_point t0 = Clock::now();
    if (!host->load(path, &error)) {
        std::fprintf(stderr, "kx_bridge_bench: %s\n", error.c_str());
        return nullptr;
    }
    if (loadUs) *loadUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    host->open();
    return host;
}

// One late block's episode in a performance mode: the longest block, and the
// longest after it, in microseconds.
struct LateEpisode {
    int mode = 0;
    double longest = 0, longestAfter = 0;
    int blocks = 0;
};

bool lateEpisode(int mode, LateEpisode* figure) {
    const int frames = 64, slowBlock = 20, blocks = 1000;
    const std::chrono::nanoseconds period(frames * 1000000000LL / 44100);
    setEnv("KESTRIX_TEST_SLOW_BLOCKS", (std::to_string(slowBlock) + ":1000:1").c_str());
    Bundle bundle("kx_slow");
    if (mode != 0) writeText(bundle.path("Z4.Kestrix"), "PERFORMANCE_MODE=" + std::to_string(mode) + "\n");
    auto host = load(bundle.proxy(), nullptr);
    setEnv("KESTRIX_TEST_SLOW_BLOCKS", nullptr);
    if (!host) return false;
    Stereo s(frames);
    host->dispatch(vst::effSetBlockSize, 0, frames);
    host->resume();
    std::vector<double> us;
    Clock::time_point next = Clock::now();
    for (int b = 0; b < blocks; ++b) {
        std::this_thread::sleep_until(next);
        next += period;
        const Clock::time_point t0 = Clock::now();
        host->process(ProcessCall::Replacing, s.inputs(), s.outputs(), frames);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    host->suspend();
    // The episode begins at the slow block (the host's blocks and the plug-in's
    // are the same until then, give or take a block the tarrow fell behind with).
    const size_t first = slowBlock - 2;
    const size_t worst = static_cast<size_t>(std::max_element(us.begin() + first, us.end()) - us.begin());
    figure->mode = mode;
    figure->blocks = blocks;
    figure->longest = us[worst];
    figure->longestAfter = worst + 1 < us.size() ? *std::max_element(us.begin() + worst + 1, us.end()) : 0;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 5000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--blocks")) count = std::max(100, std::atoi(argv[i + 1]));
    if (peerBinDir().empty()) {
        std::fprintf(stderr, "kx_bridge_bench: no build of the other bitness\n");
        return 2;
    }
    std::vector<Figure> figures;
    std::vector<double> us;
    if (!floorTrips(count * 4, &us)) {
        std::fprintf(stderr, "kx_bridge_bench: the floor peer did not answer\n");
        return 2;
    }
    figures.push_back(summarize("floor: MLSemaphore round trip", us, false));

    const int sizes[] = {32, 64, 256, 1024};
    {
        Bundle bundle("kx_passthrough");
        std::vector<double> loads;
        for (int i = 0; i < 5; ++i) {
            double t = 0;
            if (!load(bundle.proxy(), &t)) return 2;
            loads.push_back(t);
        }
        auto host = load(bundle.proxy(), nullptr);
        if (!host) return 2;
        for (int frames : sizes)
            figures.push_back(summarize("bridged block, " + std::to_string(frames) + " frames", blocks(*host, frames, count), true));
        figures.push_back(summarize("bridged getParameter", timeEach(count / 10, count, [&] { host->getParameter(0); }), true));
        figures.push_back(summarize("VSTPluginMain to ready AEffect", loads, true));
    }
    {
        auto host = load(binDir() + pluginFile("kx_passthrough"), nullptr);
        if (!host) return 2;
        for (int frames : sizes)
            figures.push_back(summarize("in-process block, " + std::to_string(frames) + " frames", blocks(*host, frames, count), false));
    }
    {
        Bundle bundle("kx_passthrough");
        writeText(bundle.path("Z4.Kestrix"), "PERFORMANCE_MODE=1\n");
        auto host = load(bundle.proxy(), nullptr);
        if (!host) return 2;
        for (int frames : {64, 256})
            figures.push_back(summarize("bridged block, performance mode, " + std::to_string(frames) + " frames",
                                        blocks(*host, frames, count), true));
    }

    const double floor = figures[0].median;
    std::printf("Kestrix bridge benchmark: %d-bit host, %d-bit tarrow, %d blocks per figure\n",
                static_cast<int>(sizeof(void*) * 8), static_cast<int>(sizeof(void*) == 8 ? 32 : 64), count);
    std::printf("%-46s %12s %12s %10s\n", "what", "median us", "p99 us", "/ floor");
    for (const Figure& f : figures) {
        if (f.bridged)
            std::printf("%-46s %12.2f %12.2f %10.2f\n", f.name.c_str(), f.median, f.p99, f.median / floor);
        else
            std::printf("%-46s %12.2f %12.2f %10s\n", f.name.c_str(), f.median, f.p99, "");
    }
    std::printf("{\"floor_us\":%.3f,\"figures\":[", floor);
    for (size_t i = 0; i < figures.size(); ++i)
        std::printf("%s{\"name\":\"%s\",\"median_us\":%.3f,\"p99_us\":%.3f}", i ? "," : "", figures[i].name.c_str(),
                    figures[i].median, figures[i].p99);
    std::printf("]}\n");

    std::printf("\nA late block (the plug-in sleeps 1 s in one 64-frame block; blocks at their real pace)\n");
    std::printf("%-22s %22s %28s\n", "mode", "longest block us", "longest block after it us");
    for (int mode : {0, 1, 2}) {
        LateEpisode e;
        if (!lateEpisode(mode, &e)) return 2;
        std::printf("%-22s %22.1f %28.1f\n", ("PERFORMANCE_MODE=" + std::to_string(mode)).c_str(), e.longest,
                    e.longestAfter);
    }
    return 0;
}
