// Round trip of the link's call frames between this 64-bit process (engine
// side) and the 32-bit stand-in tarrow kx_tarrow_peer of the other tree: a real
// link (handshake, named block, named semaphores), then many dispatcher calls
// (effSetProgram with index and value) and parameter calls (getParameter).
//   linux64/bin/kx_protocol_bench [calls]
//   wine win64/bin/kx_protocol_bench.exe [calls]
// Prints median, 99th percentile and maximum per call in microseconds.
#include "CallFrames.h"
#include "LinkHandshake.h"
#include "TestSupport.h"

#include "MLMessage.h"
#include "MLProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

void report(const char* what, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[static_cast<std::size_t>(q * (us.size() - 1))]; };
    std::printf("%-34s n=%zu median %.1f us  p99 %.1f us  max %.1f us\n", what, us.size(), at(0.5), at(0.99),
                us.back());
}

std::vector<double> measure(int n, const std::function<bool()>& call) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!call()) {
            std::printf("call %d failed\n", i);
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kx;
    const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    const std::string peer = kxtest::peerProgram("kx_tarrow_peer");
    if (peer.empty()) {
        std::printf("no KESTRIX_PEER_BIN configured\n");
        return 2;
    }
    kxtest::TempFolder dir;
    kxtest::setEnv(KESTRIX_MESSAGE_LOG_ENV, dir.file("messages.log").c_str());
    EngineLink link;
    EngineLinkInfo info;
    info.pluginPath = dir.file("good.dll");
    info.processId = mlCurrentProcessId();
    if (!link.createObjects(linkNameFor(mlCurrentProcessId(), &link), info) || !link.launch(peer) ||
        link.awaitTarrow(peer) != StartOutcome::Started) {
        std::printf("link did not start\n");
        return 1;
    }
    DispatcherCaller d(link.block(), link.semaphore(kSemDispatcherRequest), link.semaphore(kSemDispatcherReply),
                       link.semaphore(kSemParamReply));
    ParameterCaller p(link.block(), link.semaphore(kSemParamRequest), link.semaphore(kSemParamReply));
    int i = 0;
    measure(1000, [&] { ++i; return d.send(2, i, i, 5000); });  // warm-up
    auto dispatch = measure(calls, [&] { ++i; return d.send(2, i, i, 5000); });
    auto param = measure(calls, [&] { return p.call(block::kParamGet, 1, 0.0f); });
    report("dispatcher call (effSetProgram)", dispatch);
    report("parameter call (getParameter)", param);
    d.send(453, 5000);
    return 0;
}
