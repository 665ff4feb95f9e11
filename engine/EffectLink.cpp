#include "EffectLink.h"

#include "BundleLocation.h"
#include "ForcedTermination.h"
#include "LinkNames.h"
#include "MLLibrary.h"
#include "MLLog.h"
#include "MLMessage.h"
#include "MLProcess.h"
#include "MLSharedMemory.h"
#include "TarrowGroupWatch.h"
#include "TarrowJoin.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace kx;
using namespace vst;

namespace {

const char kTarrowFileName[] = "Z4_core.exe";
const char kEngineFileName[] = "Z4_controller.bin";
const int kCloseTimeoutMs = 30000;
const int kEndRequestTimeoutMs = 5000;
const int kEndRequestOpcode = 453;

// An address inside the engine library, to find the library's own file.
void engineAnchor() {}

// Whether any object of a link of that name still exists.
bool linkNameTaken(const std::string& name) {
    MLSharedMemory block;
    if (block.open(name, static_cast<int>(block::kBlockSize))) return true;
    for (int i = 0; i < kLinkSemaphoreCount; ++i) {
        MLSemaphore semaphore;
        if (semaphore.open(linkSemaphoreName(i, name))) return true;
    }
    return false;
}

// The link name of this effect: the process id and the object's address.
// A closed effect's address comes back for later ones while the tarrow of the
// old link may still hold some of the old objects (it is still ending after a
// failed load, or is being ended). So every effect of the process after the
// first carries a serial number in the address's top byte, which no user-space
// address uses, and a name whose objects still exist is passed over.
std::string uniqueLinkName(std::uint32_t processId, const void* object) {
    static std::atomic<std::uint32_t> serial{0};
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(object);
    std::string name;
    for (int attempt = 0; attempt < 0x100; ++attempt) {
        const std::uint64_t variant = serial.fetch_add(1) & 0xFF;
        name = formatLinkName(processId, address ^ (variant << 56));
        if (!linkNameTaken(name)) break;
    }
    return name;
}

// The plug-in file the tarrow loads. A plug-in may find files beside itself
// through its own path (a core library, DLLs, a data folder), which the
// bundle's copy does not have: so the tarrow loads the source plug-in that the
// bundle's settings record, while that is still there and is the same file as
// the copy (the same bytes; a copy that is a link to it reads as its bytes),
// else the copy. note: why a recorded source is passed over, else empty.
std::string pluginToLoad(const std::string& bundleFolder, const std::string& settingsPath, std::string* note) {
    const std::string copy = bundleFolder + kBundlePluginFileName;
    const std::string source = recordedSourcePath(settingsPath);
    if (source.empty()) return copy;
    if (source.size() >= block::PluginPath.width)
        *note = "the source plug-in's path is too long for the link (" + std::to_string(source.size()) +
                " bytes, at most " + std::to_string(block::PluginPath.width - 1) + "): " + source;
    else if (!pathExists(source))
        *note = "the source plug-in is gone: " + source;
    else if (!sameFileContent(source, copy))
        *note = "the source plug-in differs from the bundle's copy: " + source;
    else
        return source;
    *note += "; the bundle's copy is loaded";
    return copy;
}

// Ends the tarrow this engine launched by force and gives it a moment to go,
// so that the link's named objects are released by the tarrow before the
// engine's own handles: the last holder to close removes the names.
void endTarrowByForce(const LaunchedTarrow& tarrow) {
    terminateTarrow(tarrow);
    for (int waited = 0; waited < 2000 && tarrow.alive(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

struct EffectLink::HangAnswers : kx::HangWatch {
    explicit HangAnswers(EffectLink& link) : link_(link) {}
    bool askToEnd(std::int32_t opcode, int seconds) override { return link_.askToEndHung(opcode, seconds); }
    void endHung(std::int32_t opcode, int seconds) override { link_.endHung(opcode, seconds); }
    EffectLink& link_;
};

EffectLink::EffectLink(AEffect& effect, ForwardedCalls& frames, HostCallbackThread::Effect& callbackServer,
                       kx::RoutedCallbackServer& routedServer)
    : effect_(effect), frames_(frames), callbackServer_(callbackServer), routedServer_(routedServer) {}

EffectLink::~EffectLink() { stopThreads(); }

void EffectLink::locateBundle() {
    bundleFolder_ = kx::bundleFolderOfNewEffect(reinterpret_cast<const void*>(&engineAnchor), kEngineFileName);
    settingsPath_ = bundleFolder_ + kBundleSettingsFileName;
    tarrowPath_ = bundleFolder_ + kTarrowFileName;
}

std::string EffectLink::pluginToLoad(std::string* note) const {
    return ::pluginToLoad(bundleFolder_, settingsPath_, note);
}

std::string EffectLink::newName(std::uint32_t processId, const void* object) const {
    return uniqueLinkName(processId, object);
}

bool EffectLink::createObjects(const std::string& name, const EngineLinkInfo& info) {
    pluginPath_ = info.pluginPath;
    if (!link_.createObjects(name, info)) return false;
    block_ = link_.block();
    return true;
}

void EffectLink::loadSettings() { settings_ = kx::loadSettings(block_, settingsPath_); }

void EffectLink::makeCallers() {
    if (!hangWatch_) hangWatch_.reset(new HangAnswers(*this));
    hangEnded_ = false;
    kx::CallbackRoutes routes;
    routes.callbackReply = &link_.semaphore(kSemHostCallbackReply);
    routes.server = &routedServer_;
    frames_.makeCallers(hangWatch_.get(), routes);
    hostCallbackThread_.reset(new HostCallbackThread(callbackServer_));
    hostCallbackThread_->start();
}

void EffectLink::takePluginUniqueId() {
    pluginUniqueId_ = block_.get(block::EffectUniqueId);
    frames_.dispatcher()->setUniqueId(pluginUniqueId_);
}

void EffectLink::releaseEndedLink() {
    // Its tarrow has ended; one that still runs (it broke the link and lives
    // on) is ours and is ended first.
    if (link_.launchedTarrow().alive()) endTarrowByForce(link_.launchedTarrow());
    frames_.releaseCallers();
    block_ = PluginBlockView();
    link_.close();
    calls_.startAgain();
    crashed_ = false;
}

bool EffectLink::servingHostCallback() const { return hostCallbackThread_ && hostCallbackThread_->serving(); }

StartOutcome EffectLink::startTarrow(bool* joined) {
    TarrowJoin join;
    *joined = block_.flag(block::RunInExistingTarrow) && join.attempt(block_, link_.linkName());
    if (*joined) link_.forgetLaunch();  // a restarted link's earlier launch is not this tarrow
    if (!*joined && !link_.launch(tarrowPath_)) calls_.noteBroken("the tarrow could not be started", 0);
    if (block_.flag(block::CrashDetection)) {
        watchdog_.reset(new TarrowWatchdogThread(*this));
        watchdog_->start();
    }
    return link_.awaitTarrow(tarrowPath_, kAttachTimeoutMs, kPluginStartTimeoutMs, [&join] { join.release(); });
}

void EffectLink::stopThreads() {
    if (hostCallbackThread_) {
        hostCallbackThread_->requestStop();
        link_.semaphore(kSemHostCallbackRequest).release();
        hostCallbackThread_->join(-1);
        hostCallbackThread_.reset();
    }
    if (watchdog_) {
        watchdog_->requestStop();
        link_.semaphore(kSemHeartbeatAnswer).release();
        watchdog_->join(-1);
        watchdog_.reset();
    }
}

void EffectLink::releaseFailedLink() {
    // Hosts drop an effect whose magic is 0 without effClose: nothing of the
    // link may wait for that. A tarrow that never attached is stuck or far too
    // slow, and it is ours: it is ended. One that attached ends by itself.
    stopThreads();
    if (block_.valid() && block_.get(block::TarrowAttached) != 1) {
        const LaunchedTarrow& tarrow = link_.launchedTarrow();
        if (tarrow.alive()) endTarrowByForce(tarrow);
    }
    frames_.releaseCallers();
    block_ = PluginBlockView();
    link_.close();
}

void EffectLink::closePlugin() {
    MLLogLinkScope logLink(linkName().c_str());
    killed_ = false;
    if (watchdog_) watchdog_->requestStop();
    if (!frames_.dispatcher() || block_.flag(block::DirtyClose)) return;
    const bool sent = frames_.linkUsable();
    const bool answered = sent && frames_.dispatcher()->sendSilent(effClose, kCloseTimeoutMs);
    // A tarrow that hangs in effClose is ended, unless other links share it.
    if (sent && !answered && !block_.flag(block::LinkBroken) && !block_.flag(block::RunInExistingTarrow)) {
        mlLog(linkName().c_str(), "effClose found no reply within 30 s: the tarrow is ended by force");
        killed_ = true;
        endTarrowByForce(link_.launchedTarrow());
    }
}

void EffectLink::end() {
    if (!block_.valid()) return;
    struct EndLine {
        EffectLink& effect;
        std::string name;
        ~EndLine() {
            effect.reportLateBlocks();
            effect.reportBrokenLink();
            mlLog(name.c_str(), "link end");
        }
    } endLine{*this, linkName()};
    const bool dirtyClose = block_.flag(block::DirtyClose);
    const bool shared = block_.flag(block::RunInExistingTarrow);
    const LaunchedTarrow& tarrow = link_.launchedTarrow();
    if (killed_) return;
    const bool sent = frames_.linkUsable();
    const bool answered =
        frames_.dispatcher() && frames_.dispatcher()->sendSilent(kEndRequestOpcode, kEndRequestTimeoutMs);
    const bool broken = block_.flag(block::LinkBroken);
    const bool timedOut = sent && !answered && !broken;
    // A tarrow whose link broke while it still runs is hung: it would never
    // end by itself. A shared tarrow is never ended by force: other links live in it.
    if (!shared && (dirtyClose || timedOut || broken) && tarrow.alive()) {
        const char* why = dirtyClose ? "dirty close is on"
                          : timedOut ? "the end request found no reply within 5 s"
                                     : "its link broke while it still runs";
        mlLogf(linkName().c_str(), "the tarrow (pid %u) is ended by force: %s", static_cast<unsigned>(tarrow.id()), why);
        endTarrowByForce(tarrow);
    }
    // The link's semaphores and block go with link_, the transfer state with its owners.
}

void EffectLink::tarrowLost(const char* reason) {
    calls_.noteBroken(reason, static_cast<std::uint32_t>(block_.get(block::TarrowProcessId)));
    block_.set(block::LinkBroken, 1);
    if (crashed_.exchange(true)) return;
    if (block_.flag(block::PluginLoaded)) link_.semaphore(kSemDispatcherReply).release();
    if (!block_.flag(block::StartupFinished)) {
        effect_.magic = 0;
        link_.semaphore(kSemPluginStarted).release();
    }
}

namespace {
std::string opcodeText(int32 opcode) {
    const char* name = CallRing::opcodeName(opcode);
    return name ? std::string(name) : "opcode " + std::to_string(opcode);
}
}  // namespace

bool EffectLink::askToEndHung(int32 opcode, int seconds) {
    std::string name = block_.text(block::EffectName);
    if (name.empty()) name = "The plug-in";
    std::string text =
        name + " is not responding (" + opcodeText(opcode) + ", " + std::to_string(seconds) + " s). End it?";
    if (block_.flag(block::RunInExistingTarrow))
        text += " The other plug-ins of its shared process end with it.";
    return mlAskYesNo(text.c_str(), "Kestrix");
}

void EffectLink::endHung(int32 opcode, int seconds) {
    if (!block_.valid()) return;
    if (hangEnded_.exchange(true)) {
        // Another thread (the watchdog, a call) is ending it: this one returns
        // once the link is broken, as if it had ended it itself.
        for (int waited = 0; waited < 5000 && !block_.flag(block::LinkBroken); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    const std::uint32_t pid = static_cast<std::uint32_t>(block_.get(block::TarrowProcessId));
    calls_.noteBrokenText("not responding in " + opcodeText(opcode) + " for " + std::to_string(seconds) + " s", pid);
    // Only the process a link of this engine launched is ended: never one
    // named by the block alone.
    const LaunchedTarrow& launched = link_.launchedTarrow();
    bool ended = false;
    if (launched.alive()) {
        endTarrowByForce(launched);
        ended = true;
    } else if (block_.flag(block::RunInExistingTarrow)) {
        ended = tarrow_group_watch::endLaunchedTarrow(pid);
    }
    mlLogf(linkName().c_str(),
           ended ? "the tarrow (pid %u) is ended by force: its plug-in does not respond"
                 : "the tarrow (pid %u) does not respond and cannot be ended: no link of this process launched it",
           static_cast<unsigned>(pid));
    // Every wait on the link returns: the call that found the hang, the others.
    tarrowLost("the plug-in did not respond");
    link_.semaphore(kSemParamReply).release();
    reportBrokenLink();
}

bool EffectLink::endIfStuck() {
    const std::int32_t limit = hangTimeoutSeconds(block_);
    if (limit <= 0 || block_.flag(block::LinkBroken)) return false;
    // A call that waits now keeps its own time-out (and its message), or
    // watches the hang itself.
    if (frames_.waiting()) return false;
    std::int32_t opcode = -1;
    const std::int64_t busyMs = tarrowMainThreadBusyMs(block_, &opcode);
    if (busyMs < static_cast<std::int64_t>(limit) * 1000) return false;
    endHung(opcode, static_cast<int>(busyMs / 1000));
    return true;
}

void EffectLink::reportBrokenLink() {
    // A break noticed by another path than the ones that name a reason.
    if (block_.valid() && block_.flag(block::LinkBroken)) calls_.noteBroken("the link was marked broken", 0);
    calls_.reportBroken(linkName());
}

void EffectLink::reportLateBlocks() { lateBlocks_.report(linkName()); }

bool EffectLink::tarrowRuns() const {
    // The process this engine launched; a link that joined a shared tarrow
    // asks about the process the block names (only asked, never signalled).
    const LaunchedTarrow& launched = link_.launchedTarrow();
    if (launched.id() != 0) return launched.alive();
    const std::uint32_t pid = static_cast<std::uint32_t>(block_.get(block::TarrowProcessId));
    return pid != 0 && mlProcessAlive(static_cast<MLProcessId>(pid));
}
