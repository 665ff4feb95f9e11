// kx_scale_bench: many bridged instances driven the way a host drives them.
//
// N instances of a test plug-in in one 64-bit process; one (or two) host
// audio threads at real-time priority, unpinned, wake once per cycle of
// `frames` at `rate` and call every instance's processReplacing in turn, as a
// host's track loop does. Printed per run: median, p99, p99.9 and max of the
// cycle time (first call to last return), the deadline (one cycle) and the
// cycles that missed it. In the same run, for comparison:
//   - the same N instances in-process, in a 32-bit host process (this
//     program of the other tree, "in-process" mode);
//   - the bare 64<->32 semaphore round trip (kx_ipc_bench serve-raw of the
//     other tree) with both processes on one CPU and on two different CPUs.
//
//   build/linux64/bin/kx_scale_bench [--instances N] [--cycles C] [--frames F]
//        [--rate R] [--threads 1|2] [--performance-mode 0|1|2] [--plugin NAME]
//        [--follow-host-cpu 0|1] [--bridged-only 1]   (no comparisons: for counting system calls)
// The 32-bit tree's program (in-process mode) is started by the 64-bit one:
//   kx_scale_bench in-process [the options above but --performance-mode]
// With performance mode 2 the bridged rows also give the host's cost per
// block and the blocks bypassed because a tarrow was still busy.
#include "BenchPlatform.h"
#include "MLProcess.h"
#include "TestHost.h"
#include "TestSupport.h"
#ifdef KX_SCALE_BRIDGED
#include "AudioExchange.h"
#include "Bundle.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int instances = 128;
    int cycles = 5000;
    int frames = 64;
    int rate = 48000;
    int threads = 1;
    int performanceMode = 0;
    std::string plugin = "kx_passthrough";
    bool compare = true;  // false: only the bridged run (for strace -c)
    int followHostCpu = 1;  // FOLLOW_HOST_CPU of the bridged instances
};

struct Row {
    std::string what;
    std::vector<double> us;  // one entry per cycle (per host thread)
    double deadlineUs = 0;   // 0: not a cycle figure
    std::string note;
};

double pct(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

#ifdef KX_SCALE_BRIDGED
// Performance mode 2: the blocks the instances passed through because their
// tarrow was still busy, and the host's cost per block.
void noteBypasses(Row& row, std::vector<std::unique_ptr<TestHost>>& hosts, std::int64_t before, std::int64_t blocks) {
    std::int64_t bypassed = -before;
    for (auto& h : hosts)
        if (h) bypassed += h->dispatch(vst::effVendorSpecific, kx::kPerformanceBypassQuery, 0);
    std::vector<double> sorted = row.us;
    const double perBlock = pct(sorted, 0.5) / static_cast<double>(std::max<std::size_t>(1, hosts.size()));
    char text[160];
    std::snprintf(text, sizeof text, "%.2f us per block (median); %lld of %lld blocks bypassed, tarrow busy",
                  perBlock, static_cast<long long>(bypassed), static_cast<long long>(blocks));
    row.note += (row.note.empty() ? "" : "; ") + std::string(text);
}

std::int64_t bypassesSoFar(std::vector<std::unique_ptr<TestHost>>& hosts) {
    std::int64_t n = 0;
    for (auto& h : hosts)
        if (h) n += h->dispatch(vst::effVendorSpecific, kx::kPerformanceBypassQuery, 0);
    return n;
}

void printHeader() {
    std::printf("%-44s %9s %9s %9s %10s %10s %8s\n", "what", "median us", "p99 us", "p99.9 us", "max us",
                "deadline", "misses");
}

#endif

void printRow(Row& r) {
    long misses = 0;
    if (r.deadlineUs > 0)
        for (double v : r.us) misses += v > r.deadlineUs ? 1 : 0;
    char deadline[32] = "", missText[48] = "";
    if (r.deadlineUs > 0) {
        std::snprintf(deadline, sizeof deadline, "%.0f", r.deadlineUs);
        std::snprintf(missText, sizeof missText, "%ld/%zu", misses, r.us.size());
    }
    std::printf("%-44s %9.2f %9.2f %9.2f %10.1f %10s %8s%s%s\n", r.what.c_str(), pct(r.us, 0.5), pct(r.us, 0.99),
                pct(r.us, 0.999), pct(r.us, 1.0), deadline, missText, r.note.empty() ? "" : "  ", r.note.c_str());
    std::fflush(stdout);
}

// One host audio thread's loop over its share of the instances: wake at each
// cycle boundary, process every instance, note the time it took. A cycle
// that ends past the next boundary has missed its deadline; the loop then
// resumes at the next boundary still ahead, as a host's driver would.
void hostLoop(std::vector<TestHost*> hosts, const Options& o, std::vector<double>* us, std::string* note,
              std::atomic<int>* ready, int total) {
    std::string why;
    if (!kxbench::raiseToRealTime(&why)) *note = why + " (normal priority)";
    std::vector<float> in(2 * static_cast<size_t>(o.frames), 0.25f), out(2 * static_cast<size_t>(o.frames));
    void* inputs[2] = {in.data(), in.data() + o.frames};
    void* outputs[2] = {out.data(), out.data() + o.frames};
    const auto period = std::chrono::nanoseconds(1000000000LL * o.frames / o.rate);
    // Warm-up: every instance's first blocks are not a host's steady state.
    for (int i = 0; i < 20; ++i)
        for (TestHost* h : hosts) h->process(ProcessCall::Replacing, inputs, outputs, o.frames);
    ++*ready;
    while (ready->load() < total) std::this_thread::yield();
    us->reserve(static_cast<size_t>(o.cycles));
    Clock::time_point next = Clock::now() + period;
    for (int c = 0; c < o.cycles; ++c) {
        std::this_thread::sleep_until(next);
        const Clock::time_point t0 = Clock::now();
        for (TestHost* h : hosts) h->process(ProcessCall::Replacing, inputs, outputs, o.frames);
        const Clock::time_point t1 = Clock::now();
        us->push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        next += period;
        while (next <= t1) next += period;
    }
}

Row runCycles(const std::string& what, std::vector<std::unique_ptr<TestHost>>& hosts, const Options& o) {
    Row row;
    row.what = what;
    row.deadlineUs = 1e6 * o.frames / o.rate;
    const int threads = std::max(1, std::min(2, o.threads));
    std::vector<std::vector<TestHost*>> share(static_cast<size_t>(threads));
    for (size_t i = 0; i < hosts.size(); ++i) share[i % static_cast<size_t>(threads)].push_back(hosts[i].get());
    std::vector<std::vector<double>> us(static_cast<size_t>(threads));
    std::vector<std::string> notes(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back(hostLoop, share[static_cast<size_t>(t)], std::cref(o), &us[static_cast<size_t>(t)],
                             &notes[static_cast<size_t>(t)], &ready, threads);
    for (std::thread& t : running) t.join();
    for (int t = 0; t < threads; ++t) row.us.insert(row.us.end(), us[static_cast<size_t>(t)].begin(), us[static_cast<size_t>(t)].end());
    row.note = notes[0];
    return row;
}

std::unique_ptr<TestHost> openInstance(const std::string& path, const Options& o) {
    HostConfig config;
    config.recordCallbacks = false;
    config.sampleRate = o.rate;
    config.blockSize = o.frames;
    std::unique_ptr<TestHost> host(new TestHost(config));
    std::string error;
    if (!host->load(path, &error)) {
        std::fprintf(stderr, "kx_scale_bench: %s: %s\n", path.c_str(), error.c_str());
        return nullptr;
    }
    host->open();
    host->resume();
    return host;
}

int inProcess(const Options& o, const std::string& label) {
    std::vector<std::unique_ptr<TestHost>> hosts;
    for (int i = 0; i < o.instances; ++i) {
        hosts.push_back(openInstance(binDir() + pluginFile(o.plugin), o));
        if (!hosts.back()) return 2;
    }
    Row row = runCycles(label, hosts, o);
    printRow(row);
    for (auto& h : hosts) h->suspend();
    return 0;
}

#ifdef KX_SCALE_BRIDGED
// The bare round trip against kx_ipc_bench serve-raw of the other tree; on
// one CPU both processes share CPU 0, across CPUs the peer runs on CPU 1.
Row floorTrips(bool oneCpu, int trips) {
    Row row;
    row.what = oneCpu ? "floor: bare round trip, one CPU" : "floor: bare round trip, across CPUs";
    if (!oneCpu && kxbench::cpuCount() < 2) {
        row.note = "skipped: one CPU only";
        return row;
    }
    static int k = 0;
    const std::string name = "kxscale" + std::to_string(mlCurrentProcessId()) + "-" + std::to_string(k++);
    kxbench::RawPair pair;
    if (!pair.create(name)) {
        row.note = "the pair could not be made";
        return row;
    }
    const std::string peer = peerProgram("kx_ipc_bench");
    const int warm = trips / 10;
    kxbench::pinToCpu(oneCpu ? 0 : 1);  // the peer inherits this placement
    ChildProcess child;
    const bool started = child.start({peer, "serve-raw", name, std::to_string(warm + trips)});
    kxbench::pinToCpu(0);
    if (!started) {
        kxbench::pinToCpu(-1);
        row.note = "no peer";
        return row;
    }
    for (int i = 0; i < warm; ++i) pair.call();
    row.us.reserve(static_cast<size_t>(trips));
    for (int i = 0; i < trips; ++i) {
        const Clock::time_point t0 = Clock::now();
        pair.call();
        row.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    child.wait(20000);
    kxbench::pinToCpu(-1);
    return row;
}

#endif

Options parse(int argc, char** argv, int first) {
    Options o;
    for (int i = first; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--instances") o.instances = std::max(1, std::atoi(v));
        else if (a == "--cycles") o.cycles = std::max(10, std::atoi(v));
        else if (a == "--frames") o.frames = std::max(1, std::atoi(v));
        else if (a == "--rate") o.rate = std::max(1000, std::atoi(v));
        else if (a == "--threads") o.threads = std::max(1, std::min(2, std::atoi(v)));
        else if (a == "--performance-mode") o.performanceMode = std::atoi(v);
        else if (a == "--plugin") o.plugin = v;
        else if (a == "--bridged-only") o.compare = std::atoi(v) == 0;
        else if (a == "--follow-host-cpu") o.followHostCpu = std::atoi(v);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "in-process")) {
        const Options o = parse(argc, argv, 2);
        return inProcess(o, std::to_string(o.instances) + " in-process, " + std::to_string(sizeof(void*) * 8) +
                                "-bit host, " + std::to_string(o.threads) + " thread(s)");
    }
#ifndef KX_SCALE_BRIDGED
    std::fprintf(stderr, "kx_scale_bench: this build only serves the in-process mode\n");
    return 2;
#else
    const Options o = parse(argc, argv, 1);
    if (peerBinDir().empty()) {
        std::fprintf(stderr, "kx_scale_bench: no build of the other bitness\n");
        return 2;
    }
    std::printf("Kestrix scale benchmark: %d instances of %s, %d frames at %d Hz (deadline %.0f us), %d host "
                "thread(s), performance mode %d, FOLLOW_HOST_CPU %d, %d cycles, %d CPUs\n",
                o.instances, o.plugin.c_str(), o.frames, o.rate, 1e6 * o.frames / o.rate, o.threads,
                o.performanceMode, o.followHostCpu, o.cycles, kxbench::cpuCount());
    printHeader();
    for (bool oneCpu : {true, false}) {
        if (!o.compare) break;
        Row r = floorTrips(oneCpu, 20000);
        printRow(r);
    }
    // The same instances in a host process of the other bitness, same run.
    ChildProcess inproc;
    if (o.compare && (!inproc.start({peerProgram("kx_scale_bench"), "in-process", "--instances", std::to_string(o.instances),
                       "--cycles", std::to_string(o.cycles), "--frames", std::to_string(o.frames), "--rate",
                       std::to_string(o.rate), "--threads", std::to_string(o.threads), "--plugin", o.plugin}) ||
                      inproc.wait(600000) != 0))
        std::printf("(the in-process run of the other bitness failed)\n");

    Bundle bundle(o.plugin);
    if (!bundle.ok()) {
        std::fprintf(stderr, "kx_scale_bench: no bundle\n");
        return 2;
    }
    writeText(bundle.path("Z4.Kestrix"), "PERFORMANCE_MODE=" + std::to_string(o.performanceMode) +
                                             "\nFOLLOW_HOST_CPU=" + std::to_string(o.followHostCpu) + "\n");
    std::vector<std::unique_ptr<TestHost>> hosts;
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < o.instances; ++i) {
        hosts.push_back(openInstance(bundle.proxy(), o));
        if (!hosts.back()) return 2;
    }
    std::printf("(%d bridged instances opened in %.0f ms)\n", o.instances,
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // The warm-up blocks of each host loop are not counted.
    const std::int64_t warmUp = 20;
    Row bridged = runCycles(std::to_string(o.instances) + " bridged, " + std::to_string(o.threads) +
                                " thread(s), mode " + std::to_string(o.performanceMode),
                            hosts, o);
    noteBypasses(bridged, hosts, 0, static_cast<std::int64_t>(o.instances) * (o.cycles + warmUp));
    printRow(bridged);
    // Per block: one instance alone through the same loop.
    std::vector<std::unique_ptr<TestHost>> one;
    one.push_back(std::move(hosts[0]));
    Options single = o;
    single.threads = 1;
    const std::int64_t before = bypassesSoFar(one);
    Row block = runCycles("1 bridged block (same loop)", one, single);
    block.deadlineUs = 0;
    noteBypasses(block, one, before, o.cycles + warmUp);
    printRow(block);
    for (auto& h : one) if (h) h->suspend();
    for (auto& h : hosts) if (h) h->suspend();
    return 0;
#endif
}
