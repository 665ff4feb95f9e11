// kx_share_bench: what sharing a tarrow saves and costs.
//
// In one run, with the 32-bit passthrough test plug-in:
//   - start-up of an instance that joins a running tarrow against one that
//     launches its own (VSTPluginMain to a ready AEffect; the two kinds
//     alternate, median and p90 of --starts each);
//   - memory of sixteen instances in one shared tarrow against sixteen
//     tarrows: the tarrows' proportional set size (Linux, /proc/PID/smaps_rollup),
//     in all and per instance; Windows: the tarrows' private bytes;
//   - per-block cost: sixteen instances each processing one 64-frame stereo
//     block in turn (one host cycle), shared against one tarrow each.
//   build/linux64/bin/kx_share_bench [--starts N] [--cycles N]
#include "Bundle.h"
#include "ProcessFigures.h"
#include "TestHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using Clock = std::chrono::steady_clock;

namespace {

const int kInstances = 16;

// Sorts a copy and picks index size*p/100, clamped to the last element, so the caller's vector
// keeps its order. For example, 20 values with p=90 give index 18, and p=50 gives index 10. An
// empty vector gives 0.
double percentile(std::vector<double> v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}

// The time written to us covers only the load and the magic check, not open(). On failure it
// returns null; the error text may be empty when the load succeeded but the magic did not match.
std::unique_ptr<TestHost> load(const Bundle& bundle, double* us = nullptr) {
    std::unique_ptr<TestHost> host(new TestHost);
    std::string error;
    const Clock::time_point t0 = Clock::now();
    if (!host->load(bundle.proxy(), &error) || host->effect()->magic != vst::kEffectMagic) {
        std::fprintf(stderr, "kx_share_bench: %s\n", error.empty() ? "the effect did not start" : error.c_str());
        return nullptr;
    }
    if (us) *us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    host->open();
    return host;
}

// The hosts own the instances. The tarrows are the distinct process ids recorded while these
// instances loaded.
struct Instances {
    std::vector<std::unique_ptr<TestHost>> hosts;
    std::vector<unsigned> tarrows;
};

// Notes how many load pids were recorded before, opens 16 instances with 64-frame blocks, and then
// takes the new records as a set. Sixteen instances in one shared tarrow collapse to fewer
// distinct ids than sixteen separate ones. It fails when fewer than 16 new records appear.
bool openInstances(const Bundle& bundle, PluginRecords& records, Instances* out) {
    const size_t before = records.loadPids().size();
    for (int i = 0; i < kInstances; ++i) {
        auto host = load(bundle);
        if (!host) return false;
        host->dispatch(vst::effSetBlockSize, 0, 64);
        host->resume();
        out->hosts.push_back(std::move(host));
    }
    const std::vector<unsigned> pids = records.loadPids();
    if (pids.size() < before + kInstances) return false;
    std::set<unsigned> distinct(pids.begin() + static_cast<long>(before), pids.end());
    out->tarrows.assign(distinct.begin(), distinct.end());
    return true;
}

// Sums the figure of each distinct tarrow once, so a shared tarrow is not counted sixteen times.
double totalMemoryKb(const Instances& in) {
    double kb = 0;
    for (unsigned pid : in.tarrows) kb += kxbench::processMemoryKb(pid);
    return kb;
}

// Runs count + count/10 cycles and drops the first count/10 as warm-up. For example, 2000 gives
// 2200 cycles with 2000 timed. Each timed cycle covers all instances processing one block in turn,
// with the same buffers.
std::vector<double> cycles(Instances& in, int count) {
    std::vector<float> l(64, 0.25f), r(64, -0.25f), ol(64), orr(64);
    void* inputs[] = {l.data(), r.data()};
    void* outputs[] = {ol.data(), orr.data()};
    std::vector<double> us;
    for (int i = 0; i < count + count / 10; ++i) {
        const Clock::time_point t0 = Clock::now();
        for (auto& h : in.hosts) h->process(ProcessCall::Replacing, inputs, outputs, 64);
        if (i >= count / 10) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
}

// Waits up to 30 s for each process in turn.
void waitForEnd(const std::vector<unsigned>& pids) {
    for (unsigned pid : pids) waitForProcessEnd(pid, 30000);
}

}  // namespace

int main(int argc, char** argv) {
    int starts = 20, cycleCount = 2000;
    // Options are read in pairs. Starts are raised to at least 3 and cycles to at least 100.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--starts")) starts = std::max(3, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--cycles")) cycleCount = std::max(100, std::atoi(argv[i + 1]));
    }
    if (peerBinDir().empty()) {
        std::fprintf(stderr, "kx_share_bench: no build of the other bitness\n");
        return 2;
    }
    PluginRecords records;
    Bundle shared("kx_passthrough"), single("kx_passthrough");
    // Only the shared bundle is told to run in an existing tarrow of group 3. The single bundle
    // keeps its default and launches a tarrow of its own.
    if (!shared.ok() || !single.ok() ||
        !writeText(shared.path("Z4.Kestrix"), "RUN_IN_EXISTING_TARROW 1\nRUN_IN_SAME_TARROW_GROUP 3\n"))
        return 2;

    // Start-up: an anchor instance keeps the group's tarrow running; joins and
    // launches alternate.
    std::vector<double> joins, launches;
    {
        // The anchor stays loaded through the loop so that each shared load joins its tarrow. Each
        // timed instance is dropped at once because the returned pointer is not kept.
        auto anchor = load(shared);
        if (!anchor) return 2;
        for (int i = 0; i < starts; ++i) {
            double t = 0;
            if (!load(shared, &t)) return 2;
            joins.push_back(t);
            if (!load(single, &t)) return 2;
            launches.push_back(t);
        }
    }
    // Lets every tarrow of the start-up phase end before the memory and cycle figures are taken.
    waitForEnd(records.loadPids());

    Instances one, many;
    if (!openInstances(shared, records, &one) || !openInstances(single, records, &many)) return 2;
    // Gives the tarrows a moment to settle before their memory is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double sharedKb = totalMemoryKb(one), singleKb = totalMemoryKb(many);
    const std::vector<double> sharedCycles = cycles(one, cycleCount);
    const std::vector<double> singleCycles = cycles(many, cycleCount);
    const size_t sharedTarrows = one.tarrows.size(), singleTarrows = many.tarrows.size();
    // Takes the ids before the hosts are destroyed. Clearing the hosts closes the instances, and
    // waitForEnd then lets their tarrows finish before the figures are printed.
    const std::vector<unsigned> pids = records.loadPids();
    one.hosts.clear();
    many.hosts.clear();
    waitForEnd(pids);

    std::printf("kx_share_bench (%d starts of each kind, %d cycles of %d instances)\n", starts, cycleCount,
                kInstances);
    std::printf("%-52s %12s %12s\n", "", "median", "p90");
    std::printf("%-52s %10.0f us %10.0f us\n", "start-up, joining a running tarrow", percentile(joins, 50),
                percentile(joins, 90));
    std::printf("%-52s %10.0f us %10.0f us\n", "start-up, launching a tarrow", percentile(launches, 50),
                percentile(launches, 90));
    std::printf("%-52s %10.1f us %10.1f us\n", "host cycle of 16 blocks (64 frames), one shared tarrow",
                percentile(sharedCycles, 50), percentile(sharedCycles, 90));
    std::printf("%-52s %10.1f us %10.1f us\n", "host cycle of 16 blocks (64 frames), 16 tarrows",
                percentile(singleCycles, 50), percentile(singleCycles, 90));
    std::printf("memory (%s): 16 instances in %zu tarrow(s): %.0f kB in all, %.0f kB per instance\n", kxbench::processMemoryKind(),
                sharedTarrows, sharedKb, sharedKb / kInstances);
    std::printf("memory (%s): 16 instances in %zu tarrow(s): %.0f kB in all, %.0f kB per instance\n", kxbench::processMemoryKind(),
                singleTarrows, singleKb, singleKb / kInstances);
    // Repeats the medians and memory totals as one JSON line for scripts.
    std::printf("{\"join_us\":%.0f,\"launch_us\":%.0f,\"cycle_shared_us\":%.1f,\"cycle_single_us\":%.1f,"
                "\"mem_shared_kb\":%.0f,\"mem_single_kb\":%.0f}\n",
                percentile(joins, 50), percentile(launches, 50), percentile(sharedCycles, 50),
                percentile(singleCycles, 50), sharedKb, singleKb);
    return 0;
}
