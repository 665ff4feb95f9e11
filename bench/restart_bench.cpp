// kx_restart_bench: what a crash costs the host with RESTART_AFTER_CRASH=1.
//
// Each run loads the stateful test plug-in kx_state (a chunk and parameters
// set, resumed), and processes 64-frame blocks at the pace of 48 kHz on a
// thread of its own, timing every block. Once the plug-in processes, the
// main thread asks it to crash in its next block. The run measures the time
// from that request to the first block the restarted plug-in processed (its
// output is the input times its restored gain again), and the longest block
// of the host from the request to that block, next to the longest block
// before the crash. The block the plug-in crashes in waits the bound of a
// late block (1 ms per frame) before it passes through: it is shown apart. Each run is a new host instance (3 restarts in 60 s is
// the limit of one instance).
// Prints the median, minimum and maximum of each figure.
//   build/linux64/bin/kx_restart_bench [--runs N]
//   wine build/win64/bin/kx_restart_bench.exe [--runs N]
#include "Bundle.h"
#include "KxStateChunk.h"
#include "TestHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using namespace vst;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 64;
constexpr double kBlockMs = 1000.0 * kFrames / 48000.0;
constexpr float kInput = 0.25f, kGain = 0.75f;
constexpr int kGiveUpMs = 60000;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct RunFigures {
    double backMs = 0;          // crash request to the first processed block after it
    double crashBlockMs = 0;     // the block the plug-in crashed in (it waits its bound)
    double longestDuringMs = 0;  // the host's longest block after it, until the new plug-in processes
    double longestBeforeMs = 0;  // the host's longest block before the crash
};

bool oneRun(RunFigures* figures) {
    Bundle bundle("kx_state");
    if (!bundle.ok() || !writeText(bundle.path("Z4.Kestrix"), "RESTART_AFTER_CRASH 1\n")) return false;
    TestHost host;
    std::string error;
    if (!host.load(bundle.proxy(), &error)) {
        std::fprintf(stderr, "kx_restart_bench: %s\n", error.c_str());
        return false;
    }
    host.open();
    host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host.dispatch(effSetBlockSize, 0, kFrames);
    const int count = kStateNumParams * kStateNumPrograms;
    std::vector<float> bank(static_cast<std::size_t>(count), 0.5f);
    host.setChunk(makeStateChunk(4096, false, 0, bank.data(), count), false);
    host.setParameter(0, kGain);
    host.resume();

    std::atomic<bool> stop{false}, processing{false}, crashAsked{false}, back{false};
    Clock::time_point askedAt, backAt;
    double longestBefore = 0, longestDuring = 0, crashBlock = 0;
    std::thread audio([&] {
        float inL[kFrames], inR[kFrames], outL[kFrames], outR[kFrames];
        float* in[] = {inL, inR};
        float* out[] = {outL, outR};
        Clock::time_point next = Clock::now();
        bool sawBypass = false;
        while (!stop) {
            for (int i = 0; i < kFrames; ++i) inL[i] = inR[i] = kInput;
            const bool asked = crashAsked.load();
            const Clock::time_point t0 = Clock::now();
            host.process(ProcessCall::Replacing, reinterpret_cast<void**>(in), reinterpret_cast<void**>(out), kFrames);
            const double ms = msBetween(t0, Clock::now());
            const bool processed = outL[0] == kInput * kGain && outR[kFrames - 1] == kInput * kGain;
            if (!asked) {
                longestBefore = std::max(longestBefore, ms);
                if (processed) processing = true;
            } else if (!back) {
                // The block the plug-in crashes in is passed through after
                // the wait of a late block; the first processed one after a
                // pass-through is the new plug-in's.
                if (!processed && !sawBypass) crashBlock = ms;
                else longestDuring = std::max(longestDuring, ms);
                if (!processed) sawBypass = true;
                if (processed && sawBypass) {
                    backAt = Clock::now();
                    back = true;
                }
            }
            next += std::chrono::microseconds(static_cast<long long>(kBlockMs * 1000));
            std::this_thread::sleep_until(next);
        }
    });
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(kGiveUpMs);
    while (!processing && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Steady state for a while before the crash.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    char request[64];
    std::snprintf(request, sizeof(request), "%s", kStateCrashInNextBlock);
    askedAt = Clock::now();
    crashAsked = true;
    // The answer may be lost: the plug-in can crash in a block before its
    // answer has crossed.
    host.dispatch(effCanDo, 0, 0, request);
    while (!back && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    audio.join();
    if (!back) {
        std::fprintf(stderr, "kx_restart_bench: the plug-in did not come back\n");
        return false;
    }
    figures->backMs = msBetween(askedAt, backAt);
    figures->longestDuringMs = longestDuring;
    figures->crashBlockMs = crashBlock;
    figures->longestBeforeMs = longestBefore;
    return true;
}

void printFigure(const char* name, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-48s median %8.2f ms   min %8.2f ms   max %8.2f ms\n", name, values[values.size() / 2], values.front(),
                values.back());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (peerBinDir().empty()) {
        std::fprintf(stderr, "kx_restart_bench: no build of the other bitness\n");
        return 2;
    }
    PluginRecords records;
    std::vector<double> back, crash, during, before;
    for (int i = 0; i < runs; ++i) {
        RunFigures f;
        if (!oneRun(&f)) return 2;
        back.push_back(f.backMs);
        crash.push_back(f.crashBlockMs);
        during.push_back(f.longestDuringMs);
        before.push_back(f.longestBeforeMs);
    }
    std::printf("kx_restart_bench: %d runs, %d-frame blocks at 48 kHz (%.2f ms each)\n", runs, kFrames, kBlockMs);
    printFigure("crash request to processed audio again", back);
    printFigure("the block the plug-in crashed in", crash);
    printFigure("host's longest block after it, until then", during);
    printFigure("host's longest block before the crash", before);
    return 0;
}
