/*
 * Builds one link's services around its LinkContext and drives the link's life on the main thread.
 * attach opens the block; start opens the semaphores, optionally starts the heartbeat thread,
 * loads and publishes the plug-in, then starts PluginOp and ParamOp; teardown stops those threads
 * before unloading. dispose then deletes the link or, when a thread was given up, only counts it
 * out. The last link counted out starts the EPT.
 */
#include "HostedPlugin.h"

#include "ConsoleReleaseThread.h"
#include "EPT.h"
#include "HostWatchdogThread.h"
#include "LinkNames.h"
#include "LiveLinks.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "PluginLoader.h"
#include "PluginMirror.h"
#include "SettingsFile.h"
#include "TarrowVersion.h"

#include <cstdio>

using namespace kx;

HostedPlugin::HostedPlugin(const std::string& linkName)
    : context_(this, linkName, link_),
      audio_(context_),
      chunks_(context_),
      hostCallback_(context_, audio_),
      plugin_(context_, audio_, chunks_) {
    // live_links::add makes this the most recent link, which hostCallback falls back on until
    // loadPlugin sets resvd2.
    hostCallback_.setNestedCalls(&plugin_);
    live_links::add(this);
}

HostedPlugin::~HostedPlugin() {
    link_.closeSemaphores();
    countOut();
}

void HostedPlugin::countOut() {
    if (countedOut_) return;
    countedOut_ = true;
    // The EPT starts only when remove reports this was the last live link. After a failed load its
    // wait is 0, so the process ends at once.
    const std::int32_t hostProcess = engineProcessId_;
    if (live_links::remove(this)) EPT::startOnce(hostProcess, loadFailed_ ? 0 : EPT::kCheckIntervalMs);
}

void HostedPlugin::dispose(HostedPlugin* link) {
    if (!link) return;
    // A given-up thread may still reach this object, so it is never freed; counting it out still
    // lets the process end.
    if (link->threadsAbandoned_)
        link->countOut();  // kept: a thread given up may still use it
    else
        delete link;
}

vst::VstIntPtr VSTCALLBACK HostedPlugin::hostCallback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index,
                                                      vst::VstIntPtr value, void* ptr, float opt) {
    HostedPlugin* link = effect && effect->resvd2 ? reinterpret_cast<HostedPlugin*>(effect->resvd2)
                                                  : live_links::mostRecent();
    // While the plug-in's entry point runs its link has no plug-in yet.
    if (!link || !link->block().valid() || ((!effect || !effect->resvd2) && !link->context_.effect()))
        return HostCallbackService::loadTimeAnswer(opcode);
    return link->hostCallback_.answer(effect, opcode, index, value, ptr, opt);
}

bool HostedPlugin::attach() {
    if (!link_.attach(linkName(), mlCurrentProcessId())) return false;
    engineProcessId_ = static_cast<std::int32_t>(link_.engineProcessId());
    mlLogf(linkName().c_str(), "tarrow attached to the link of host pid %d", static_cast<int>(engineProcessId_));
    hostCallback_.attach();
    return true;
}

bool HostedPlugin::start() {
    if (!link_.openLink()) return false;
    if (block().flag(block::CrashDetection)) {
        watchdog_.reset(new HostWatchdogThread(context_));
        watchdog_->start();
    }
    link_.signalAttached();
    std::string loadedPath, failure;
    if (!loadPlugin(&loadedPath, &failure)) {
        // The heartbeat thread waits on the link's semaphores, which the
        // failure closes: it stops first (or, stuck, keeps the link alive).
        if (watchdog_) {
            watchdog_->requestStop();
            context_.semaphore(kSemHeartbeat).release();
            // A heartbeat thread that does not end within 5 s is abandoned: release() drops
            // ownership without deleting, so the following reset() frees nothing.
            if (!watchdog_->join(5000)) {
                threadsAbandoned_ = true;
                watchdog_.release();
            }
            watchdog_.reset();
        }
        mlLogf(linkName().c_str(), "the plug-in could not be loaded: %s: %s", loadedPath.c_str(), failure.c_str());
        link_.pluginLoadFailed();
        // Nothing is left to wait for: a tarrow that serves no other link ends
        // at once (it must not hold the host's inherited output any longer).
        loadFailed_ = true;
        return false;
    }
    link_.pluginLoaded(tarrowVersionText());
    const std::string pluginPath = block().text(block::PluginPath);
    moveOlderSettingsFile(pluginPath, tarrowSettingsPath(pluginPath, 32));
    copyMirror(block(), context_.effect());
    context_.semaphore(kSemTarrowAttached).close();
    ConsoleReleaseThread::startOnce();
    fetchNames();
    pluginOp_.reset(new PluginOp(context_));
    paramOp_.reset(new ParamOp(context_, plugin_));
    pluginOp_->start();
    paramOp_->start();
    // started_ decides whether teardown releases the dispatcher reply that completes the engine's
    // end request.
    started_ = true;
    mlLogf(linkName().c_str(), "plug-in loaded in the tarrow: %s (%s)", loadedPath.c_str(),
           block().text(block::EffectName).c_str());
    link_.startupFinished();
    return true;
}

bool HostedPlugin::loadPlugin(std::string* loadedPath, std::string* failure) {
    library_ = loadLinkPlugin(block(), &HostedPlugin::hostCallback);
    *loadedPath = library_->path();
    vst::AEffect* effect = library_->effect();
    // When NotBridgeable is set in the block, the failure text says so instead of giving the
    // library's own reason.
    if (!effect) {
        *failure = block().get(block::NotBridgeable) != 0 ? "it asks not to be bridged" : library_->failure();
        library_.reset();
        return false;
    }
    context_.setEffect(effect);
    // Set after setEffect, so from here on hostCallback finds this link directly instead of
    // through the most recent link.
    effect->resvd2 = reinterpret_cast<vst::VstIntPtr>(this);
    return true;
}

void HostedPlugin::fetchNames() {
    const PluginBlockView b = block();
    b.clear(block::EffectName);
    dispatch(vst::effGetEffectName, 0, 0, b.textSlot(block::EffectName));
    // A name of fewer than two characters, for example an empty one, is replaced by one derived
    // from the plug-in path.
    if (b.text(block::EffectName).size() < 2)
        b.setText(block::EffectName, effectNameFromPath(b.text(block::PluginPath)));
    dispatch(vst::effGetVendorString, 0, 0, b.textSlot(block::PluginVendor));
}

void HostedPlugin::teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    context_.requestStop();
    mlLog(linkName().c_str(), "link end in the tarrow");
    bool ended = true;
    // Each thread gets its stop request and is then woken by releasing the semaphore it waits on.
    // The joins wait 1 s for the heartbeat and 5 s for each of the others.
    if (watchdog_) {
        watchdog_->requestStop();
        context_.semaphore(kSemHeartbeat).release();
        // The join comes before "&& ended", so every thread is still woken and awaited even after
        // an earlier one failed to end.
        ended = watchdog_->join(1000) && ended;
    }
    if (paramOp_) {
        context_.semaphore(kSemParamRequest).release();
        ended = paramOp_->join(5000) && ended;
    }
    if (pluginOp_) {
        context_.semaphore(kSemDispatcherRequest).release();
        ended = pluginOp_->join(5000) && ended;
    }
    ended = audio_.stop() && ended;
    if (!ended) {
        // A thread given up may still be inside the plug-in or use the link's
        // state and semaphores: none of it is freed, unloaded or closed. The
        // engine is still answered, and the process ends after its last link.
        mlLog(linkName().c_str(), "a thread of the link did not end: the plug-in stays loaded until the tarrow ends");
        threadsAbandoned_ = true;
        // release() gives up ownership without destroying anything, leaving the threads and the
        // loaded library in place for the abandoned threads.
        watchdog_.release();
        paramOp_.release();
        pluginOp_.release();
        library_.release();
        if (started_) context_.semaphore(kSemDispatcherReply).release();
        return;
    }
    chunks_.release();
    // The context forgets the effect before library_.reset() unloads the library that supplied it.
    context_.forgetEffect();
    library_.reset();
    // Completes the engine's end request.
    if (started_) context_.semaphore(kSemDispatcherReply).release();
    link_.closeSemaphores();
}
