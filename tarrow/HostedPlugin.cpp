#include "HostedPlugin.h"

#include "AudioService.h"
#include "ChunkService.h"
#include "ConsoleReleaseThread.h"
#include "EPT.h"
#include "HostWatchdogThread.h"
#include "LinkNames.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "PluginLoader.h"
#include "PluginService.h"
#include "SettingsFile.h"
#include "TarrowApp.h"
#include "TarrowHostCallback.h"

#include <set>
#include <cstdio>

using namespace kx;

namespace {

std::recursive_mutex gLinksLock;  // the live-link count and the most recent link
int gLiveLinks = 0;
HostedPlugin* gMostRecent = nullptr;
std::set<const HostedPlugin*> gLinks;

}  // namespace

HostedPlugin::HostedPlugin(const std::string& linkName) : linkName_(linkName) {
    std::lock_guard<std::recursive_mutex> lock(gLinksLock);
    ++gLiveLinks;
    gMostRecent = this;
    gLinks.insert(this);
}

HostedPlugin::~HostedPlugin() {
    link_.closeSemaphores();
    countOut();
}

void HostedPlugin::countOut() {
    if (countedOut_) return;
    countedOut_ = true;
    const std::int32_t hostProcess = engineProcessId_;
    bool last;
    {
        std::lock_guard<std::recursive_mutex> lock(gLinksLock);
        --gLiveLinks;
        if (gMostRecent == this) gMostRecent = nullptr;
        gLinks.erase(this);
        last = gLiveLinks == 0;
    }
    if (last) EPT::startOnce(hostProcess, loadFailed_ ? 0 : EPT::kCheckIntervalMs);
}

void HostedPlugin::dispose(HostedPlugin* link) {
    if (!link) return;
    if (link->threadsAbandoned_)
        link->countOut();  // kept: a thread given up may still use it
    else
        delete link;
}

HostedPlugin* HostedPlugin::forEffect(vst::AEffect* effect) {
    if (effect && effect->resvd2) return reinterpret_cast<HostedPlugin*>(effect->resvd2);
    std::lock_guard<std::recursive_mutex> lock(gLinksLock);
    return gMostRecent;
}

std::recursive_mutex& HostedPlugin::linksLock() { return gLinksLock; }

bool HostedPlugin::isLive(const HostedPlugin* link) {
    std::lock_guard<std::recursive_mutex> lock(gLinksLock);
    return gLinks.count(link) != 0;
}

std::vector<HostedPlugin*> HostedPlugin::allLive() {
    std::lock_guard<std::recursive_mutex> lock(gLinksLock);
    std::vector<HostedPlugin*> links;
    for (const HostedPlugin* l : gLinks) links.push_back(const_cast<HostedPlugin*>(l));
    return links;
}

int HostedPlugin::liveLinks() {
    std::lock_guard<std::recursive_mutex> lock(gLinksLock);
    return gLiveLinks;
}

vst::VstIntPtr HostedPlugin::dispatch(vst::int32 opcode, vst::int32 index, vst::VstIntPtr value,
                                      void* ptr, float opt) {
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

HostedPlugin::MainThreadCall::MainThreadCall(const HostedPlugin& link, vst::int32 opcode) : block_(link.block()) {
    if (!block_.valid() || block_.get(kx::block::MainThreadCall) != 0) return;
    // The start time and the serial are written before the opcode, which
    // tells the engine they are there.
    block_.set(kx::block::MainThreadCallSinceMs, static_cast<std::int32_t>(static_cast<std::uint32_t>(mlMonotonicMs())));
    block_.set(kx::block::MainThreadCallSerial,
               static_cast<std::int32_t>(static_cast<std::uint32_t>(block_.get(kx::block::MainThreadCallSerial)) + 1u));
    block_.set(kx::block::MainThreadCall, opcode + 1);
    marked_ = true;
}

HostedPlugin::MainThreadCall::~MainThreadCall() {
    if (marked_) block_.set(kx::block::MainThreadCall, 0);
}

bool HostedPlugin::attach() {
    if (!link_.attach(linkName_, mlCurrentProcessId())) return false;
    engineProcessId_ = static_cast<std::int32_t>(link_.engineProcessId());
    mlLogf(linkName_.c_str(), "tarrow attached to the link of host pid %d", static_cast<int>(engineProcessId_));
    tarrowAttachDefaults(*this);
    prepareAudio(*this);
    return true;
}

bool HostedPlugin::start() {
    if (!link_.openLink()) return false;
    if (block().flag(block::CrashDetection)) {
        watchdog_.reset(new HostWatchdogThread(*this));
        watchdog_->start();
    }
    link_.signalAttached();
    std::string loadedPath, failure;
    if (!loadPlugin(&loadedPath, &failure)) {
        // The heartbeat thread waits on the link's semaphores, which the
        // failure closes: it stops first (or, stuck, keeps the link alive).
        if (watchdog_) {
            watchdog_->requestStop();
            semaphore(kSemHeartbeat).release();
            if (!watchdog_->join(5000)) {
                threadsAbandoned_ = true;
                watchdog_.release();
            }
            watchdog_.reset();
        }
        mlLogf(linkName_.c_str(), "the plug-in could not be loaded: %s: %s", loadedPath.c_str(), failure.c_str());
        link_.pluginLoadFailed();
        // Nothing is left to wait for: a tarrow that serves no other link ends
        // at once (it must not hold the host's inherited output any longer).
        loadFailed_ = true;
        return false;
    }
    link_.pluginLoaded(tarrowVersionText());
    const std::string pluginPath = block().text(block::PluginPath);
    settingsPath_ = tarrowSettingsPath(pluginPath, 32);
    moveOlderSettingsFile(pluginPath, settingsPath_);
    publishProperties();
    semaphore(kSemTarrowAttached).close();
    ConsoleReleaseThread::startOnce();
    fetchNames();
    pluginOp_.reset(new PluginOp(*this));
    paramOp_.reset(new ParamOp(*this));
    pluginOp_->start();
    paramOp_->start();
    started_ = true;
    mlLogf(linkName_.c_str(), "plug-in loaded in the tarrow: %s (%s)", loadedPath.c_str(),
           block().text(block::EffectName).c_str());
    link_.startupFinished();
    return true;
}

bool HostedPlugin::loadPlugin(std::string* loadedPath, std::string* failure) {
    library_ = loadLinkPlugin(block(), &tarrowHostCallback);
    *loadedPath = library_->path();
    effect_ = library_->effect();
    if (!effect_) {
        *failure = block().get(block::NotBridgeable) != 0 ? "it asks not to be bridged" : library_->failure();
        library_.reset();
        return false;
    }
    effect_->resvd2 = reinterpret_cast<vst::VstIntPtr>(this);
    return true;
}

void HostedPlugin::publishProperties() { copyMirror(block(), effect_); }

void HostedPlugin::fetchNames() {
    const PluginBlockView b = block();
    b.clear(block::EffectName);
    dispatch(vst::effGetEffectName, 0, 0, b.textSlot(block::EffectName));
    if (b.text(block::EffectName).size() < 2)
        b.setText(block::EffectName, effectNameFromPath(b.text(block::PluginPath)));
    dispatch(vst::effGetVendorString, 0, 0, b.textSlot(block::PluginVendor));
}

void HostedPlugin::teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    stop_ = true;
    mlLog(linkName_.c_str(), "link end in the tarrow");
    bool ended = true;
    if (watchdog_) {
        watchdog_->requestStop();
        semaphore(kSemHeartbeat).release();
        ended = watchdog_->join(1000) && ended;
    }
    if (paramOp_) {
        semaphore(kSemParamRequest).release();
        ended = paramOp_->join(5000) && ended;
    }
    if (pluginOp_) {
        semaphore(kSemDispatcherRequest).release();
        ended = pluginOp_->join(5000) && ended;
    }
    ended = stopAudio(*this) && ended;
    if (!ended) {
        // A thread given up may still be inside the plug-in or use the link's
        // state and semaphores: none of it is freed, unloaded or closed. The
        // engine is still answered, and the process ends after its last link.
        mlLog(linkName_.c_str(), "a thread of the link did not end: the plug-in stays loaded until the tarrow ends");
        threadsAbandoned_ = true;
        watchdog_.release();
        paramOp_.release();
        pluginOp_.release();
        library_.release();
        if (started_) semaphore(kSemDispatcherReply).release();
        return;
    }
    releaseChunkTransfers(*this);
    effect_ = nullptr;
    library_.reset();
    // Completes the engine's end request.
    if (started_) semaphore(kSemDispatcherReply).release();
    link_.closeSemaphores();
}
