// A stand-in tarrow for the link tests: started like the real one, with the link
// name as its only parameter, it attaches through the real tarrow side of the
// handshake and serves the dispatcher and parameter frames with a fake plug-in.
//
// What the fake "plug-in load" does depends on the plug-in file's name:
//   good.*       loads (magic 'VstP', 3 parameters, effect name "Peer Synth")
//   fail.*       fails to load
//   bootstrap.*  is a DLL that exports KestrixBootstrap (not bridgeable)
// Dispatcher opcodes served (results as the tests expect them):
//   2            DispatcherResult = the value received, VendorVersionResult = index
//   53           sleeps value milliseconds, then answers
//   453          answers and ends the program (exit code 0)
//   1001         ends the program at once without answering (a crash)
//   1002         forwards audioMasterVersion (1) with index 5, value 0x100000009,
//                opt 0.5 to the engine; DispatcherResult = the host's result,
//                DispatcherBoolResult = whether it was answered
//   1003         forwards audioMasterUpdateDisplay (42) queued, waiting 1000 ms
// After answering, LastDispatcherOpcode holds the opcode (so a test can tell
// that a late answer went out). The program also ends when the engine's
// process is gone.
#include "CallFrames.h"
#include "LinkHandshake.h"

#include "MLProcess.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace kx;

std::atomic<bool> gQuit{false};

std::string stem(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, name.find('.'));
}

void serveDispatcher(TarrowLink& link) {
    const PluginBlockView b = link.block();
    MLSemaphore& request = link.semaphore(kSemDispatcherRequest);
    MLSemaphore& reply = link.semaphore(kSemDispatcherReply);
    HostCallbackForwarder host(b, link.semaphore(kSemHostCallbackRequest), link.semaphore(kSemHostCallbackReply));
    for (;;) {
        if (request.wait(kWaitForever) != MLSemaphore::Signalled) return;
        const std::int32_t op = b.get(block::DispatcherOpcode);
        const std::int32_t index = b.get(block::DispatcherIndex);
        const std::int32_t value = b.get(block::DispatcherValue);
        switch (op) {
        case 2:
            b.set(block::DispatcherResult, value);
            b.set(block::VendorVersionResult, index);
            break;
        case 53:
            std::this_thread::sleep_for(std::chrono::milliseconds(value));
            break;
        case 1001:
            std::_Exit(3);
        case 1002: {
            const bool answered = host.forward(1, 5, 0x100000009LL, 0.5f);
            b.set(block::DispatcherResult, b.get(block::HostCallbackResult));
            b.set(block::DispatcherBoolResult, answered ? 1 : 0);
            break;
        }
        case 1003:
            b.set(block::DispatcherBoolResult, host.begin(1000) && host.finish(42, 1000) ? 1 : 0);
            break;
        default:
            break;
        }
        reply.release();
        b.set(block::LastDispatcherOpcode, op);
        if (op == 453) {
            gQuit = true;
            return;
        }
    }
}

void serveParameters(TarrowLink& link) {
    const PluginBlockView b = link.block();
    MLSemaphore& request = link.semaphore(kSemParamRequest);
    MLSemaphore& reply = link.semaphore(kSemParamReply);
    float values[3] = {0.0f, 0.0f, 0.0f};
    for (;;) {
        if (request.wait(kWaitForever) != MLSemaphore::Signalled || gQuit) return;
        const std::int32_t kind = b.get(block::ParamKind);
        const std::int32_t index = b.get(block::ParamIndex);
        const std::string n = std::to_string(index);
        switch (kind) {
        case block::kParamSet: if (index >= 0 && index < 3) values[index] = b.get(block::ParamValue); break;
        case block::kParamGet: b.set(block::ParamValue, (index >= 0 && index < 3) ? values[index] : -1.0f); break;
        case block::kParamName: b.setText(block::ParamName, "Param" + n); break;
        case block::kParamLabel: b.setText(block::ParamLabel, "dB"); break;
        case block::kParamDisplay: b.setText(block::ParamDisplay, "Display" + n); break;
        case block::kParamProgramNameIndexed:
            b.setText(block::ProgramNameIndexed, "Program" + n);
            b.set(block::ParamBoolResult, 1);
            break;
        default: break;
        }
        b.set(block::ParamKind, block::kParamIdle);
        reply.release();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    TarrowLink link;
    if (!link.attach(argv[1], mlCurrentProcessId())) return 1;
    if (!link.openLink()) return 1;
    link.signalAttached();

    const PluginBlockView b = link.block();
    const std::string kind = stem(b.text(block::PluginPath));
    if (kind != "good") {
        if (kind == "bootstrap") b.set(block::NotBridgeable, 1);
        link.pluginLoadFailed();
        return 0;
    }
    b.set(block::EffectMagic, 0x56737450);
    b.set(block::NumParams, 3);
    b.set(block::NumPrograms, 2);
    b.set(block::NumOutputs, 2);
    link.pluginLoaded();
    link.semaphore(kSemTarrowAttached).close();  // as the tarrow does: only the engine waited on it
    b.setText(block::EffectName, "Peer Synth");
    b.setText(block::PluginVendor, "Kestrix Tests");
    std::thread pluginOp(serveDispatcher, std::ref(link));
    std::thread paramOp(serveParameters, std::ref(link));
    link.startupFinished();

    while (!gQuit && mlProcessAlive(link.engineProcessId()))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The service threads may still wait for requests: end without joining them;
    // the system closes this side's handles.
    pluginOp.detach();
    paramOp.detach();
    std::fflush(stdout);
    std::_Exit(0);
}
