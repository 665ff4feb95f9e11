// The host's side of the link: its answers and capabilities kept in the block
// for the tarrow, the service of the host callbacks the tarrow forwards, the
// audioMasterSetTime held for the audio path, and the automation the plug-in
// queued for the host.
//
// The automation queue is appended by the tarrow from any plug-in thread and
// drained here from the host's GUI thread: both sides hold link semaphore 11
// while they touch it, as semaphores 9 and 10 guard the MIDI queues. The drain
// copies the entries out and frees the queue under the lock, then calls the
// host with the lock released, so a host that is slow to answer never blocks a
// plug-in thread that automates.
#include "HostCallbacks.h"

#include "EditorSize.h"
#include "EditorWindows.h"
#include "MyEditor.h"

#include "MLLibrary.h"
#include "MLProcess.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

using namespace kx;
using namespace vst;

namespace {

// How long the drain waits for a plug-in thread that is appending; a tarrow
// that died while holding the queue costs one such wait, then the drain skips.
const int kAutomationLockTimeoutMs = 1000;
const int32 kStartupTimeFilter = 65487;
// An effEditIdle this recent means the host idles an open editor.
const std::int64_t kEditIdleAliveMs = 1000;
// Link semaphore 11 (count 1) guards the automation queue.
const int kSemAutomationLock = kSemSpare11;

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// File names compare without case, as the file system that names them does.
bool endsWithNoCase(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char a = static_cast<unsigned char>(text[text.size() - n + i]);
        const unsigned char b = static_cast<unsigned char>(suffix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

std::string currentDirectory() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

// One entry taken out of the shared queue.
struct AutomationEntry {
    std::int32_t opcode;
    std::int32_t index;
    float value;
};

}  // namespace

struct HostCallbacks::HostState {
    // The audioMasterSetTime the plug-in sent last, until the next audio call.
    std::mutex setTimeLock;
    bool setTimePending = false;
    int32 setTimeFilter = 0;
    VstTimeInfo setTime{};
    // "Fruity Wrapper": display updates from effEditIdle at most every 100 ms.
    bool throttleDisplayUpdates = false;
    // One drain at a time in this process; the entries of one drain.
    std::mutex drainLock;
    AutomationEntry drained[block::kQueueEntries];
};

HostCallbacks::HostCallbacks(AudioEffectX& effect, EffectFields& fields, EffectLink& link, LinkDoor& door)
    : effect_(effect), fields_(fields), effectLink_(link), door_(door), block_(link.blockView()),
      link_(link.link()) {}

HostCallbacks::~HostCallbacks() = default;

MyEditor* HostCallbacks::myEditor() const { return static_cast<MyEditor*>(effect_.getEditor()); }

void HostCallbacks::fillHostInformation() {
    if (!hostState_) hostState_.reset(new HostState);
    const PluginBlockView& b = block_;
    char text[256];

    // The host's names, "?" when it gives none.
    b.setText(block::HostProduct, "?");
    std::memset(text, 0, sizeof(text));
    if (getHostProductString(text) && text[0]) b.setText(block::HostProduct, text);
    b.setText(block::HostVendor, "?");
    std::memset(text, 0, sizeof(text));
    if (getHostVendorString(text) && text[0]) b.setText(block::HostVendor, text);

    // The host's numbers: versions, language, the plug-in being loaded, block size and sample rate.
    b.set(block::HostVendorVersion, getHostVendorVersion());
    b.set(block::HostLanguage, static_cast<std::int32_t>(callHost(audioMasterGetLanguage)));
    b.set(block::HostCurrentId, getCurrentUniqueId());
    b.set(block::HostVersion, static_cast<std::int32_t>(callHost(audioMasterVersion)));
    const std::int32_t blockSize = static_cast<std::int32_t>(callHost(audioMasterGetBlockSize));
    b.set(block::BlockFrames, blockSize);
    b.set(block::BlockSize, blockSize);
    b.set(block::SampleRate, static_cast<float>(callHost(audioMasterGetSampleRate)));

    // The capabilities the tarrow answers without asking.
    for (std::uint32_t i = 0; i < 24; ++i) {
        std::strncpy(text, block::kHostCanDoNames[i], sizeof(text) - 1);
        text[sizeof(text) - 1] = 0;
        b.set(block::HostCanDoAnswers, i, static_cast<std::int16_t>(canHostDo(text)));
    }

    // The engine's own starting values.
    b.set(block::ProcessLevel, 1);
    b.set(block::AudioCallKind, static_cast<std::int16_t>(-1));
    b.setText(block::EffectName, "?");
    b.setText(block::EngineCurrentDirectory, currentDirectory());
    b.set(block::HostProcessId, static_cast<std::int32_t>(mlCurrentProcessId()));

    // The host's time information, except from a host that cannot give it yet.
    const std::string product = b.text(block::HostProduct);
    if (product != "SAWStudio") {
        if (const VstTimeInfo* time = getTimeInfo(kStartupTimeFilter)) b.write(block::TimeInfo, time, sizeof(*time));
    }

    // The host-name rules that live in the engine (the settings loader
    // applies those that change settings).
    hostState_->throttleDisplayUpdates = startsWith(product, "Fruity Wrapper");
    const std::string hostFile = MLLibrary::executablePath();
    const bool quiet = endsWithNoCase(hostFile, "bbw.exe") || endsWithNoCase(hostFile, "RealBand.exe") ||
                       startsWith(product, "Gold") || startsWith(product, "Audition");
    if (quiet) b.set(block::QuietHost, 1);
}

bool HostCallbacks::throttlesDisplayUpdates() const { return hostState_ && hostState_->throttleDisplayUpdates; }

void HostCallbacks::serveHostCallback() { serveCallback(kRouteNone); }

void HostCallbacks::serveRoutedCallback(CallRoute route) {
    if (route != kRouteDispatcher) {
        serveCallback(route);
        return;
    }
    // An editor call may wait on a helper thread while the host's GUI thread
    // serves its windows: the host is called on the GUI thread all the same.
    struct Request {
        HostCallbacks* host;
        CallRoute route;
    } request{this, route};
    engine_gui::runOnWaitingGuiThread(
        [](void* context) {
            const Request& r = *static_cast<const Request*>(context);
            const ServingRoutedCallback serving(r.host->block_);
            r.host->serveCallback(r.route);
        },
        &request);
}

void HostCallbacks::noteEditIdle() { lastEditIdleMs_.store(mlMonotonicMs()); }

bool HostCallbacks::takeAutomationForIdle() { return automationForIdle_.exchange(false); }

void HostCallbacks::serveCallback(CallRoute servedIn) {
    const PluginBlockView& b = block_;
    if (!b.valid()) return;
    const std::int32_t opcode = b.get(block::HostCallbackOpcode);
    const bool inCall = servedIn != kRouteNone;
    switch (opcode) {
        case audioMasterAutomate:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
            // Made inside a call: the host hears of it on the call's thread
            // before the call returns, as from a plug-in in its own process.
            if (inCall) {
                if (servedIn == kRouteAudio)
                    passAutomationFromAudio();
                else
                    drainAutomationQueue();
                break;
            }
            // The engine's intermediate editor window, when there is one,
            // drains on the host's GUI thread; without one the queue is
            // drained here, so that automation reaches the host in every GUI
            // mode, with the editor closed too.
            if (MyEditor* editor = b.flag(block::IntegratedGuiMode) ? myEditor() : nullptr)
                if (editor->automationQueued()) break;
            {
                // A host that idles its editor (an idle within the last
                // second) hears of it at the next idle, on its GUI thread.
                const std::int64_t idle = lastEditIdleMs_.load();
                if (idle >= 0 && mlMonotonicMs() - idle < kEditIdleAliveMs) {
                    automationForIdle_.store(true);
                    break;
                }
            }
            drainAutomationQueue();
            break;
        case audioMasterVersion:
            b.set(block::HostVersion, static_cast<std::int32_t>(callHost(audioMasterVersion)));
            break;
        case audioMasterCurrentId:
            b.set(block::HostCallbackValue, getCurrentUniqueId());
            break;
        case audioMasterIdle:
            masterIdle();
            break;
        case audioMasterWantMidi:
            callHost(audioMasterWantMidi, b.get(block::HostCallbackIndex), b.get(block::HostCallbackValue));
            break;
        case audioMasterGetTime:
            if (const VstTimeInfo* time = getTimeInfo(b.get(block::HostCallbackValue)))
                b.write(block::TimeInfo, time, sizeof(*time));
            break;
        case audioMasterSetTime:
            if (inCall) {
                // On the thread of the call it was made in, at once.
                VstTimeInfo time{};
                b.read(block::TimeInfo, &time, sizeof(time));
                callHost(audioMasterSetTime, 0, b.get(block::HostCallbackResult), &time);
                break;
            }
            if (hostState_) {
                std::lock_guard<std::mutex> lock(hostState_->setTimeLock);
                b.read(block::TimeInfo, &hostState_->setTime, sizeof(VstTimeInfo));
                hostState_->setTimeFilter = b.get(block::HostCallbackResult);
                hostState_->setTimePending = true;
            }
            break;
        case audioMasterTempoAt:
            b.set(block::HostCallbackResult,
                  static_cast<std::int32_t>(callHost(audioMasterTempoAt, 0, b.get(block::HostCallbackIndex))));
            break;
        case audioMasterIOChanged:
            refreshEffectFields();
            b.set(block::HostCallbackBoolResult, tellHostOfIoChange() ? 1 : 0);
            break;
        case audioMasterNeedIdle:
            b.set(block::HostCallbackBoolResult, needIdle() ? 1 : 0);
            break;
        case audioMasterSizeWindow: {
            // Checked before anything is sized by it: the host's window
            // follows this request.
            std::int32_t width = b.get(block::HostCallbackIndex), height = b.get(block::HostCallbackValue);
            if (!engine_gui::saneEditorSize(&width, &height)) break;
            // Inside a dispatcher call (effEditOpen) the host is asked on
            // its own thread, at once; otherwise its GUI thread asks next.
            if (MyEditor* editor = b.flag(block::IntegratedGuiMode) ? myEditor() : nullptr) {
                if (servedIn == kRouteDispatcher)
                    editor->applySizeRequest(width, height);
                else
                    editor->sizeRequested(width, height);
            }
            break;
        }
        case audioMasterGetSampleRate:
            b.set(block::SampleRate, static_cast<float>(callHost(audioMasterGetSampleRate)));
            break;
        case audioMasterGetInputLatency:
        case audioMasterGetOutputLatency:
        case audioMasterGetAutomationState:
            b.set(block::HostCallbackResult, static_cast<std::int32_t>(callHost(opcode)));
            break;
        case audioMasterGetCurrentProcessLevel:
            b.set(block::ProcessLevel, getCurrentProcessLevel());
            break;
        case audioMasterOfflineGetCurrentPass:
        case audioMasterOfflineGetCurrentMetaPass:
            b.set(block::HostCallbackResult, static_cast<std::int32_t>(callHost(opcode)));
            break;
        case audioMasterGetVendorString:
        case audioMasterGetProductString: {
            char text[256] = {};
            const bool vendor = opcode == audioMasterGetVendorString;
            const bool answered = vendor ? getHostVendorString(text) : getHostProductString(text);
            text[sizeof(text) - 1] = 0;
            b.setText(vendor ? block::HostVendor : block::HostProduct, text[0] ? text : "?");
            b.set(block::HostCallbackBoolResult, answered ? 1 : 0);
            break;
        }
        case audioMasterGetVendorVersion:
            b.set(block::HostVendorVersion, getHostVendorVersion());
            break;
        case audioMasterCanDo: {
            char text[block::HostCanDoText.width + 1] = {};
            b.read(block::HostCanDoText, text, block::HostCanDoText.width);
            b.set(block::HostCallbackResult, canHostDo(text) != 0 ? 1 : 0);
            break;
        }
        case audioMasterGetLanguage:
            b.set(block::HostCallbackResult, static_cast<std::int32_t>(callHost(audioMasterGetLanguage)));
            break;
        case audioMasterUpdateDisplay:
            b.set(block::HostCallbackBoolResult, updateDisplay() ? 1 : 0);
            break;
        default:
            break;
    }
}

void HostCallbacks::replayPendingSetTime() {
    if (!hostState_) return;
    HostState& s = *hostState_;
    // Never wait on the audio thread: a record being written now is passed on
    // with the next block.
    std::unique_lock<std::mutex> lock(s.setTimeLock, std::try_to_lock);
    if (!lock.owns_lock() || !s.setTimePending) return;
    s.setTimePending = false;
    VstTimeInfo time = s.setTime;
    const int32 filter = s.setTimeFilter;
    lock.unlock();
    callHost(audioMasterSetTime, 0, filter, &time);
}

void HostCallbacks::drainAutomationQueue() {
    LinkDoor::Entry entry(door_);
    if (!entry || !hostState_ || !block_.valid()) return;
    std::lock_guard<std::mutex> drainGuard(hostState_->drainLock);
    passQueuedAutomation(kAutomationLockTimeoutMs);
}

void HostCallbacks::passAutomationFromAudio() {
    if (!hostState_ || !block_.valid() || !block_.flag(block::AutomationFromAudio)) return;
    std::unique_lock<std::mutex> drainGuard(hostState_->drainLock, std::try_to_lock);
    if (!drainGuard.owns_lock()) return;
    block_.set(block::AutomationFromAudio, 0);
    // A plug-in thread appending right now keeps the queue until the next block.
    if (!passQueuedAutomation(0)) block_.set(block::AutomationFromAudio, 1);
}

bool HostCallbacks::passQueuedAutomation(int lockWaitMs) {
    HostState& s = *hostState_;
    const PluginBlockView& b = block_;
    if (!b.flag(block::AutomationQueueNotEmpty)) return true;

    MLSemaphore& queueLock = link_.semaphore(kSemAutomationLock);
    if (queueLock.wait(lockWaitMs) != MLSemaphore::Signalled) return false;
    std::uint32_t taken = 0;
    for (std::uint32_t i = 0; i < block::kQueueEntries; ++i) {
        const std::int32_t opcode = b.get(block::AutomationOpcode, i);
        if (opcode == block::kFreeQueueEntry) break;
        s.drained[taken++] = AutomationEntry{opcode, b.get(block::AutomationIndex, i), b.get(block::AutomationValue, i)};
        b.set(block::AutomationOpcode, i, block::kFreeQueueEntry);
    }
    if (taken > 0) {
        b.set(block::AutomationCount, 0);
        b.set(block::AutomationQueueNotEmpty, 0);
    }
    queueLock.release();

    for (std::uint32_t i = 0; i < taken; ++i) {
        const AutomationEntry& e = s.drained[i];
        switch (e.opcode) {
            // The host is told, as in-process; the plug-in already has the
            // value. Writing it back (setParameterAutomated) would set what the
            // plug-in reported: a stale value behind a drag, or garbage from
            // plug-ins whose 32-bit builds pass the value in the wrong slot.
            case audioMasterAutomate: callHost(audioMasterAutomate, e.index, 0, nullptr, e.value); break;
            case audioMasterBeginEdit: beginEdit(e.index); break;
            case audioMasterEndEdit: endEdit(e.index); break;
            default: break;
        }
    }
    return true;
}
