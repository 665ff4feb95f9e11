// kx_soak_bench: opens and closes a bridged plug-in many times in one host
// process, with audio between, and shows that nothing grows: the host's open
// files (handles on Windows), threads, resident memory and the named objects
// of the process (POSIX) are printed every 100 rounds and once the tarrows
// have ended. Each round: load the bundle, open, resume, 16 blocks of 64
// frames, suspend, close.
//   build/linux64/bin/kx_soak_bench [--rounds N] [--plugin NAME]
//   wine build/win64/bin/kx_soak_bench.exe [--rounds N]
// Exit code 1 when a round fails (the bridged block is not the plug-in's).
#include "Bundle.h"
#include "MLProcess.h"
#include "ProcessFigures.h"
#include "TestHost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using kxbench::ProcessFigures;

namespace {

void print(const char* when, int round, const ProcessFigures& f, std::size_t objects) {
    std::printf("%-10s %6d %10d %8d %12zu %8zu\n", when, round, f.openFiles, f.threads, f.residentKiB, objects);
    std::fflush(stdout);
}

bool oneRound(const Bundle& bundle) {
    TestHost host;
    std::string error;
    if (!host.load(bundle.proxy(), &error)) {
        std::fprintf(stderr, "load failed: %s\n", error.c_str());
        return false;
    }
    host.open();
    host.resume();
    const int frames = 64;
    std::vector<float> in(2 * frames), out(2 * frames);
    for (int i = 0; i < 2 * frames; ++i) in[static_cast<size_t>(i)] = static_cast<float>(i % 17) / 17.0f;
    float* inputs[2] = {in.data(), in.data() + frames};
    float* outputs[2] = {out.data(), out.data() + frames};
    bool ok = true;
    for (int block = 0; block < 16; ++block) {
        std::memset(out.data(), 0, out.size() * sizeof(float));
        host.process(ProcessCall::Replacing, reinterpret_cast<void**>(inputs), reinterpret_cast<void**>(outputs),
                     frames);
        ok = ok && std::memcmp(in.data(), out.data(), in.size() * sizeof(float)) == 0;
    }
    host.suspend();
    host.close();
    if (!ok) std::fprintf(stderr, "a bridged block was not the plug-in's\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 1000;
    std::string plugin = "kx_passthrough";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--plugin") == 0) plugin = argv[i + 1];
    }
    Bundle bundle(plugin);
    if (!bundle.ok()) {
        std::fprintf(stderr, "no bundle (is the other bitness built?)\n");
        return 2;
    }
    const std::string self = std::to_string(mlCurrentProcessId());
    std::printf("%-10s %6s %10s %8s %12s %8s\n", "", "round", "open files", "threads", "resident KiB", "objects");
    print("start", 0, kxbench::currentProcessFigures(), namedObjectsContaining(self).size());
    // One round first: what the first load brings for good (the engine stays
    // loaded, as it does in a real host) is not growth.
    if (!oneRound(bundle)) return 1;
    const ProcessFigures first = kxbench::currentProcessFigures();
    print("warm", 1, first, namedObjectsContaining(self).size());
    const auto t0 = std::chrono::steady_clock::now();
    for (int round = 2; round <= rounds; ++round) {
        if (!oneRound(bundle)) return 1;
        if (round % 100 == 0) print("running", round, kxbench::currentProcessFigures(), namedObjectsContaining(self).size());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The tarrows end by themselves a few seconds after their last link.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const ProcessFigures last = kxbench::currentProcessFigures();
    print("settled", rounds, last, namedObjectsContaining(self).size());
    std::printf("%d rounds in %.1f s (%.1f ms a round); growth after the first round: %+d open files, "
                "%+d threads, %+lld KiB resident\n",
                rounds, seconds, 1000.0 * seconds / (rounds > 1 ? rounds - 1 : 1), last.openFiles - first.openFiles,
                last.threads - first.threads,
                static_cast<long long>(last.residentKiB) - static_cast<long long>(first.residentKiB));
    return 0;
}
