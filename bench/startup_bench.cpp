// kx_startup_bench: what it costs to bring up a bridged plug-in, next to
// starting a process of the plug-in's bitness that loads and opens it.
//
// Each run times, in this (host) process, VSTPluginMain of a bundle around
// the test plug-in kx_effect to the end of its effOpen (the bridged plug-in
// is ready), then closes it and waits until the link's tarrow and named
// objects are gone. Next to it: the time from starting the other bitness's
// kxhost with "info" (it loads the same plug-in, calls VSTPluginMain and
// effOpen, prints its properties, closes it and exits) to its end.
// Prints the median, minimum and p90 of both and their ratio; the named
// objects one link holds; and, with --syscalls on Linux (strace installed),
// the system calls of one bridged start-up (host process and tarrow until
// the plug-in is ready) next to those of the plain process.
//   build/linux64/bin/kx_startup_bench [--runs N] [--syscalls]
//   wine build/win64/bin/kx_startup_bench.exe [--runs N]
#include "Bundle.h"
#include "MLProcess.h"
#include "SyscallTrace.h"
#include "TestHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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

struct Summary {
    double median = 0, min = 0, p90 = 0;
};

Summary summarize(std::vector<double> ms) {
    Summary s;
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    s.median = ms[ms.size() / 2];
    s.min = ms.front();
    s.p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    return s;
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string ownIdText() { return std::to_string(mlCurrentProcessId()); }

// Waits (bounded) until the links of this process have left no named object
// and their tarrows have ended, so that runs do not overlap.
void awaitLinksGone(const PluginRecords& records) {
    for (int waited = 0; !namedObjectsContaining(ownIdText()).empty() && waited < 10000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (unsigned pid : records.loadPids()) waitForProcessEnd(pid, 10000);
}

// One bridged start-up: VSTPluginMain to effOpen done. objects: the named
// objects the link holds once ready (POSIX).
bool bridgedStart(const Bundle& bundle, double* ms, int* objects, SyscallTrace* trace) {
    std::unique_ptr<TestHost> host(new TestHost);
    std::string error;
    if (trace && !trace->start()) return false;
    const Clock::time_point t0 = Clock::now();
    const bool loaded = host->load(bundle.proxy(), &error) && host->effect() && host->effect()->magic != 0;
    if (loaded) host->open();
    *ms = msSince(t0);
    if (trace) trace->stop();
    if (!loaded) {
        std::fprintf(stderr, "kx_startup_bench: the bridged plug-in did not start: %s\n", error.c_str());
        return false;
    }
    if (objects) *objects = static_cast<int>(namedObjectsContaining(ownIdText()).size());
    host->close();
    host.reset();
    return true;
}

std::vector<std::string> plainCommand() {
    return {peerProgram("kxhost"), "info", peerBinDir() + pluginFile("kx_effect")};
}

bool plainStart(double* ms) {
    std::string output;
    const Clock::time_point t0 = Clock::now();
    const int rc = runProcessCapturing(plainCommand(), 60000, &output);
    *ms = msSince(t0);
    if (rc != 0) std::fprintf(stderr, "kx_startup_bench: kxhost info failed (%d): %s\n", rc, output.c_str());
    return rc == 0;
}

void printCalls(const char* what, const SyscallCounts& c) {
    std::printf("%-44s %8d", what, c.total);
    for (const auto& e : c.top) std::printf("  %s %d", e.first.c_str(), e.second);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    bool syscalls = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--syscalls"))
            syscalls = true;
    }
    if (peerBinDir().empty()) {
        std::fprintf(stderr, "kx_startup_bench: no build of the other bitness\n");
        return 2;
    }
    PluginRecords records;
    Bundle bundle("kx_effect");
    if (!bundle.ok()) return 2;

    // One of each first: caches warm, the libraries paged in.
    double ms = 0;
    int objects = -1;
    if (!bridgedStart(bundle, &ms, &objects, nullptr) || !plainStart(&ms)) return 2;
    awaitLinksGone(records);

    std::vector<double> bridged, plain;
    for (int i = 0; i < runs; ++i) {
        if (!bridgedStart(bundle, &ms, nullptr, nullptr)) return 2;
        bridged.push_back(ms);
        awaitLinksGone(records);
        if (!plainStart(&ms)) return 2;
        plain.push_back(ms);
    }
    const Summary b = summarize(bridged), p = summarize(plain);
    std::printf("Kestrix start-up benchmark: %d-bit host, kx_effect, %d runs\n", static_cast<int>(sizeof(void*) * 8),
                runs);
    std::printf("%-44s %10s %10s %10s\n", "what", "median ms", "min ms", "p90 ms");
    std::printf("%-44s %10.2f %10.2f %10.2f\n", "bridged: VSTPluginMain to effOpen done", b.median, b.min, b.p90);
    std::printf("%-44s %10.2f %10.2f %10.2f\n", "plain: kxhost info, start to end", p.median, p.min, p.p90);
    std::printf("%-44s %10.2f\n", "ratio bridged / plain (medians)", p.median > 0 ? b.median / p.median : 0.0);
    std::printf("%-44s %10d\n", "named objects of one ready link", objects);

    std::string syscallJson;
    if (syscalls) {
        SyscallCounts bridgedCalls, plainCalls;
        SyscallTrace trace;
        awaitLinksGone(records);
        if (!trace.available()) {
            std::printf("system calls: not counted (%s)\n", trace.unavailableReason().c_str());
        } else if (bridgedStart(bundle, &ms, nullptr, &trace) && (bridgedCalls = trace.counts()).total > 0 &&
                   (plainCalls = SyscallTrace::countProgram(plainCommand())).total > 0) {
            printCalls("system calls, bridged (host + tarrow)", bridgedCalls);
            printCalls("system calls, plain kxhost info", plainCalls);
            syscallJson = ",\"bridged_syscalls\":" + std::to_string(bridgedCalls.total) +
                          ",\"plain_syscalls\":" + std::to_string(plainCalls.total);
        } else {
            std::printf("system calls: the trace failed\n");
        }
        awaitLinksGone(records);
    }
    std::printf("{\"bridged_median_ms\":%.3f,\"plain_median_ms\":%.3f,\"ratio\":%.3f,\"objects\":%d%s}\n", b.median,
                p.median, p.median > 0 ? b.median / p.median : 0.0, objects, syscallJson.c_str());
    return 0;
}
