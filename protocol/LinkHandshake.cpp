// The start-up handshake of a link, engine and tarrow sides.
#include "LinkHandshake.h"

#include "CallFrames.h"
#include "TarrowLauncher.h"

#include "MLMessage.h"
#include "MLProcess.h"

#include <cstdio>

namespace kx {
namespace {

constexpr const char kCaptionKestrix[] = "Kestrix";
constexpr const char kCaptionTarrow[] = "tarrow";

// Writes the free marker into every entry of the queue field, so that no entry is read as holding
// data before one is written.
void markFreeEntries(const PluginBlockView& b, block::Int32ArrayField queue) {
    for (std::uint32_t i = 0; i < queue.count(); ++i) b.set(queue, i, block::kFreeQueueEntry);
}

}  // namespace

// --- Engine side ---------------------------------------------------------------

bool EngineLink::createObjects(const std::string& linkName, const EngineLinkInfo& info) {
    using namespace block;
    // Kept before the block is created, because launch() passes linkName_ to the tarrow.
    linkName_ = linkName;
    // Fails both when the block cannot be created and when it gives no memory; close() then drops
    // any handle that was opened.
    if (!memory_.create(linkName, static_cast<int>(kBlockSize)) || !memory_.data()) {
        memory_.close();
        mlShowMessage("Error creating shared buffer", kCaptionKestrix);
        return false;
    }
    const PluginBlockView b = block();
    b.setText(LinkName, linkName);
    b.setText(PluginPath, info.pluginPath);
    b.setText(EngineCurrentDirectory, info.currentDirectory);
    b.setText(VersionText, info.versionText);
    b.setText(HostProduct, info.hostProduct);
    b.set(HostProcessId, static_cast<std::int32_t>(info.processId));
    // The queues start with every entry free; the tarrow's attach() marks MidiInDeltaFrames free
    // again on its side.
    markFreeEntries(b, MidiInDeltaFrames);
    markFreeEntries(b, MidiOutDeltaFrames);
    markFreeEntries(b, AutomationOpcode);
    b.set(LastHostCallbackOpcode, -1);
    b.set(LastDispatcherOpcode, -1);
    b.set(HostCallbackOpcode, -1);
    b.set(ParamKind, kParamIdle);
    b.set(AudioCallKind, static_cast<std::int16_t>(-1));
    b.set(InputLatency, -1);
    b.set(OutputLatency, -1);

    for (int i = 0; i < kLinkSemaphoreCount; ++i) {
        MLSemaphore& s = sems_[i];
        const std::string name = linkSemaphoreName(i, linkName);
        // The second argument is true exactly for the semaphores whose initial count is 0.
        s.create(name, linkSemaphoreInitialCount(i) == 0);
        // A failed semaphore is only reported: the loop goes on and createObjects still returns
        // true.
        if (!s.isValid()) {
            const std::string text = "Failed to create " + name + " error: " + std::to_string(s.error());
            mlShowMessage(text.c_str(), kVersionText);
        }
    }
    return true;
}

bool EngineLink::launch(const std::string& tarrowProgram) {
    // On failure LinkBroken is set, but awaitTarrow is still expected to run its waits and report.
    if (launchTarrow(tarrowProgram, linkName_, &launched_)) return true;
    block().set(block::LinkBroken, 1);
    return false;
}

StartOutcome EngineLink::awaitTarrow(const std::string& tarrowProgram, int attachTimeoutMs, int startTimeoutMs,
                                     const std::function<void()>& afterAttachWait) {
    using namespace block;
    const PluginBlockView b = block();
    StartOutcome outcome = StartOutcome::NoTarrow;

    // A failed or timed-out wait only shows a message; the outcome below comes from TarrowAttached
    // in the block, not from this result.
    if (sems_[kSemTarrowAttached].wait(attachTimeoutMs) != MLSemaphore::Signalled)
        mlShowMessage("Failed to wait for tarrow initialization", kVersionText);
    // Runs whether or not the attach wait was signalled.
    if (afterAttachWait) afterAttachWait();

    // TarrowAttached is 1 only when attach() ran and openLink() did not reset it for an empty
    // plug-in path.
    if (b.get(TarrowAttached) == 1) {
        // A tarrow that died while its plug-in loaded ends the wait at once:
        // the plug-in failed to load, nothing timed out.
        if (waitWatchingTarrow(sems_[kSemPluginStarted], b, startTimeoutMs) != MLSemaphore::Signalled &&
            mlProcessAlive(static_cast<MLProcessId>(b.get(TarrowProcessId))))
            mlShowMessage("Failed to wait for plugin initialization", kVersionText);
        // Set for every outcome of an attached tarrow, before the outcome is chosen.
        b.set(StartupFinished, 1);
        // PluginLoaded is checked first, so NotBridgeable only counts when the plug-in did not
        // load; QuietHost suppresses only the PluginFailed message.
        if (b.get(PluginLoaded) == 1) {
            outcome = StartOutcome::Started;
        } else if (b.get(NotBridgeable) != 0) {
            outcome = StartOutcome::NotBridgeable;
        } else {
            outcome = StartOutcome::PluginFailed;
            if (b.get(QuietHost) == 0) {
                const std::string text = "Could not load the plugin. (" + b.text(PluginPath) + ")";
                mlShowMessage(text.c_str(), kCaptionKestrix);
            }
        }
    } else {
        const std::string text = "Could not initiate the tarrow. \n(" + tarrowProgram +
                                 ")\n(Please make sure that your main host is running with administrative privileges.)";
        mlShowMessage(text.c_str(), kCaptionKestrix);
    }
    // Every outcome but Started marks the link broken, NoTarrow included.
    if (outcome != StartOutcome::Started) b.set(LinkBroken, 1);

    // Only the two start-up semaphores are closed here; the others stay open for the link's calls.
    sems_[kSemTarrowAttached].close();
    sems_[kSemPluginStarted].close();
    return outcome;
}

void EngineLink::close() {
    for (int i = 0; i < kLinkSemaphoreCount; ++i) sems_[i].close();
    memory_.close();
}

// --- Tarrow side ------------------------------------------------------------------

bool TarrowLink::attach(const std::string& linkName, std::uint32_t processId) {
    using namespace block;
    linkName_ = linkName;
    // An empty or over-long name is refused before any open is tried.
    if (linkName.empty() || linkName.size() > kMaxLinkNameLength ||
        !memory_.open(linkName, static_cast<int>(kBlockSize)) || !memory_.data()) {
        memory_.close();
        mlShowMessage("Failed to open data structures", kCaptionTarrow);
        return false;
    }
    const PluginBlockView b = block();
    // Cleared here; only pluginLoaded() sets it to 1, which awaitTarrow reads as Started.
    b.set(PluginLoaded, 0);
    b.set(TarrowAttached, 1);
    b.set(TarrowProcessId, static_cast<std::int32_t>(processId));
    // Both fields start at kDefaultBlockFrames, 512.
    b.set(BlockFrames, kDefaultBlockFrames);
    b.set(BlockSize, kDefaultBlockFrames);
    markFreeEntries(b, MidiInDeltaFrames);
    // The HostProcessId that createObjects wrote from EngineLinkInfo.
    engineProcessId_ = static_cast<std::uint32_t>(b.get(HostProcessId));
    return true;
}

bool TarrowLink::openLink() {
    // An empty path means the engine wrote no plug-in to load.
    if (block().text(block::PluginPath).empty()) {
        mlShowMessage("Plugin path is invalid!", kCaptionTarrow);
        // Giving up here would otherwise leave the engine in its long wait for
        // a plug-in start-up that never comes: look detached again, so that it
        // ends after the attach wait.
        block().set(block::TarrowAttached, 0);
        return false;
    }
    for (int i = 0; i < kLinkSemaphoreCount; ++i) {
        const std::string name = linkSemaphoreName(i, linkName_);
        // As on the engine side, a failed open is reported and the loop goes on; openLink still
        // returns true.
        if (!sems_[i].open(name)) {
            const std::string text = "ERROR! Failed to open " + name + " error: " + std::to_string(sems_[i].error());
            mlShowMessage(text.c_str(), kVersionText);
        }
    }
    return true;
}

bool TarrowLink::signalAttached() {
    if (sems_[kSemTarrowAttached].release()) return true;
    mlShowMessage("tarrow - semaphore[ tarrowinit ]->release() failed", kVersionText);
    return false;
}

void TarrowLink::pluginLoadFailed() {
    // With PluginLoaded 0 the engine chooses between NotBridgeable and PluginFailed; releasing 15
    // ends its start-up wait before every semaphore is closed.
    block().set(block::PluginLoaded, 0);
    sems_[kSemPluginStarted].release();
    closeSemaphores();
}

bool TarrowLink::pluginLoaded(const char* ownVersion) {
    const PluginBlockView b = block();
    b.set(block::PluginLoaded, 1);
    const std::string engineVersion = b.text(block::VersionText);
    // A plain string comparison; on a mismatch PluginLoaded stays 1 and only a warning is shown.
    if (engineVersion == ownVersion) return true;
    const std::string text = std::string("\nVersion mismatch!\nTarrow: ") + ownVersion + " \nProxy: " + engineVersion +
                             " \nPlease reinstall Kestrix!";
    mlShowMessage(text.c_str(), "tarrow warning");
    return false;
}

void TarrowLink::startupFinished() {
    // A failed release is only reported; this side's handle of 15 is closed either way.
    if (!sems_[kSemPluginStarted].release())
        mlShowMessage("semaphore[ plugininit ]->release() failed!", kVersionText);
    sems_[kSemPluginStarted].close();
}

void TarrowLink::close() {
    closeSemaphores();
    memory_.close();
}

void TarrowLink::closeSemaphores() {
    for (int i = 0; i < kLinkSemaphoreCount; ++i) sems_[i].close();
}

}  // namespace kx
