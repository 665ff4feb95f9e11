#include "PluginService.h"

#include "AudioService.h"
#include "ChunkService.h"
#include "HostedPlugin.h"
#include "LinkNames.h"
#include "MLApp.h"
#include "TarrowCodes.h"
#include "TarrowPlatform.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace kx;

namespace {

const vst::int32 kEmuxId = vst::fourCC('E', 'M', 'U', 'X');
const vst::int32 kWvplId = vst::fourCC('W', 'v', 'p', 'L');

// Holds the plug-in lock when USE_IPC_THREAD_SAFETY is set.
class PluginCallGuard {
public:
    explicit PluginCallGuard(HostedPlugin& link)
        : lock_(link.block().flag(block::UseIpcThreadSafety) ? &link.pluginLock() : nullptr) {
        if (lock_) lock_->lock();
    }
    ~PluginCallGuard() {
        if (lock_) lock_->unlock();
    }

private:
    std::recursive_mutex* lock_;
};

void waitForRequest(MLSemaphore& request) {
    if (request.wait(MLSemaphore::kForever) == MLSemaphore::Failed) std::fflush(stdout);
}

void copyMirror(HostedPlugin& link) {
    const PluginBlockView& b = link.block();
    const vst::AEffect* e = link.effect();
    b.set(block::EffectFlags, e->flags);
    b.set(block::EffectMagic, e->magic);
    b.set(block::InitialDelay, e->initialDelay);
    b.set(block::IoRatio, e->ioRatio);
    b.set(block::OffQualities, e->offQualities);
    b.set(block::RealQualities, e->realQualities);
    b.set(block::NumInputs, e->numInputs);
    b.set(block::NumOutputs, e->numOutputs);
    b.set(block::NumParams, e->numParams);
    b.set(block::NumPrograms, e->numPrograms);
    b.set(block::EffectVersion, e->version);
    b.write(block::EffectFuture, e->future, sizeof(e->future));
}

}  // namespace

void PluginOp::run() {
    const PluginBlockView& b = link_.block();
    if (!b.flag(block::PluginLoaded)) return;
    MLApp* app = MLApp::instance();
    for (;;) {
        waitForRequest(link_.semaphore(kSemDispatcherRequest));
        if (link_.stopping()) return;
        const int opcode = b.get(block::DispatcherOpcode);
        if (opcode == kEndRequestOpcode) {
            // Answered by the teardown once the link's objects are released.
            app->postToMainThread(kCodeEndLink, &link_);
            return;
        }
        if (opcode == vst::effEditClose && b.flag(block::PreventMainHostWindowControl) &&
            b.flag(block::IntegratedGuiMode)) {
            app->postToMainThread(kCodeExecuteDispatcher, &link_);
            if (!link_.effect() || link_.effect()->uniqueID != kWvplId)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } else if (opcode >= 0) {
            app->sendToMainThread(kCodeExecuteDispatcher, &link_);
        }
        link_.semaphore(kSemDispatcherReply).release();
    }
}

void ParamOp::run() {
    for (;;) {
        waitForRequest(link_.semaphore(kSemParamRequest));
        if (link_.stopping()) return;
        executeParameterCall(link_);
        link_.block().set(block::ParamKind, -1);
        link_.semaphore(kSemParamReply).release();
    }
}

void executeDispatcherCall(HostedPlugin& link) {
    vst::AEffect* effect = link.effect();
    if (!effect) return;
    PluginCallGuard guard(link);
    const PluginBlockView& b = link.block();
    const int opcode = b.get(block::DispatcherOpcode);
    b.set(block::LastDispatcherOpcode, opcode);
    switch (opcode) {
        case vst::effOpen:
            if (effect->uniqueID != kEmuxId) link.dispatch(vst::effOpen);
            startAudioThread(link);
            tarrow::setProcessPriority(tarrow::priorityClassFor(b.get(block::TarrowPriority)));
            copyMirror(link);
            b.set(block::PluginVstVersion, static_cast<std::int32_t>(link.dispatch(vst::effGetVstVersion)));
            break;
        case vst::effClose:
            link.setClosing();
            link.dispatch(vst::effClose);
            link.forgetEffect();
            break;
        case vst::effGetChunk:
        case vst::effSetChunk:
        case vst::effSetSpeakerArrangement:
        case vst::effGetSpeakerArrangement:
            executeChunkCall(link, opcode);
            break;
        default:
            // The rest of the opcode table is executed by later layers.
            break;
    }
}

void executeParameterCall(HostedPlugin& link) {
    vst::AEffect* effect = link.effect();
    if (!effect) return;
    PluginCallGuard guard(link);
    const PluginBlockView& b = link.block();
    const int index = b.get(block::ParamIndex);
    switch (b.get(block::ParamKind)) {
        case 0:
            effect->setParameter(effect, index, b.get(block::ParamValue));
            break;
        case 1:
            b.set(block::ParamValue, effect->getParameter(effect, index));
            break;
        default:
            break;
    }
}
