// The bridged plug-in's host callback.
//
// Most questions are answered here from the link's block, which the engine
// keeps filled with the host's answers; a few calls travel to the engine over
// the host-callback frame (semaphores 2 and 3) and reach the real host there;
// automation is queued in the block and delivered by the engine's drain.
//
// A callback the plug-in makes inside a call of the engine (on the thread
// that serves it) travels to the engine thread that waits for that call and
// reaches the host there, as in-process; with it the notifications that
// otherwise wait in the block for the engine (I/O change, display update,
// automation) are passed on at once. Callbacks from the plug-in's own threads
// go to the engine's host-callback thread.
//
// Every use of the host-callback frame, with arguments or queued, holds the
// service's host-callback lock: two plug-in threads that forwarded at once would
// otherwise overwrite each other's opcode and arguments, and one of the two
// releases of semaphore 2 would be lost. The lock is recursive, for the
// callbacks of the calls the host makes inside a callback, on the thread that
// waits for it; another thread waits for it at most kHostCallbackTimeoutMs.
// The automation queue is guarded by link semaphore 11 on both sides.
#include "TarrowHostCallback.h"

#include "AudioService.h"
#include "CallFrames.h"
#include "CallRoutes.h"
#include "EditorWindow.h"
#include "LinkContext.h"
#include "PluginMirror.h"
#include "MLMessage.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

using namespace kx;

namespace {

// Link semaphore 11 (count 1) guards the automation queue.
const int kSemAutomationLock = kSemSpare11;
// A plug-in thread waits at most this long for the engine's drain to free
// the queue; then the entry is dropped, as a full queue drops it.
const int kAutomationLockTimeoutMs = 1000;
const int kQueuedForwardTimeoutMs = 1000;
const float kDefaultSampleRate = 48000.0f;

// Whether s is the beginning of entry (compared over the length of s).
bool beginsEntry(const char* s, const char* entry) {
    const std::size_t n = std::strlen(s);
    return std::strncmp(s, entry, n) == 0 && std::strlen(entry) >= n;
}

void copyHostText(const std::string& text, void* ptr) {
    const std::string answer = text.empty() ? "?" : text;
    std::strncpy(static_cast<char*>(ptr), answer.c_str(), vst::kVstMaxProductStrLen - 1);
    static_cast<char*>(ptr)[vst::kVstMaxProductStrLen - 1] = 0;
}

}  // namespace

vst::VstIntPtr HostCallbackService::loadTimeAnswer(vst::int32 opcode) {
    if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
    return opcode == vst::audioMasterCanDo ? 1 : 0;
}

struct HostCallbackService::State {
    State(LinkContext& link, NestedCallRunner* nestedCalls)
        : forwarder(link.block(), link.semaphore(kSemHostCallbackRequest), link.semaphore(kSemHostCallbackReply)) {
        forwarder.setRoutes(&link.semaphore(kSemDispatcherReply), &link.semaphore(kSemParamReply),
                            &link.semaphore(kSemAudioReply), nestedCalls);
    }

    HostCallbackForwarder forwarder;
    // The time information handed to the plug-in (audioMasterGetTime).
    vst::VstTimeInfo time{};
    // audioMasterGetDirectory.
    char directory[512] = {};
    // The editor size the plug-in asked for last.
    std::atomic<vst::int32> editorWidth{0}, editorHeight{0};
    // The plug-in asked whether the host supports shell plug-ins.
    std::atomic<bool> supportShell{false};
    // An audioMasterSetTime that timed out still borrows the block's time
    // information: it is put back once the engine has answered (under the
    // host-callback lock).
    bool timeOwed = false;
    vst::VstTimeInfo owedTime{};
};

HostCallbackService::HostCallbackService(LinkContext& link, AudioService& audio) : link_(link), audio_(audio) {}

HostCallbackService::~HostCallbackService() = default;

namespace {

// Frees the host-callback frame for a new request (the caller holds the
// host-callback lock): false while the engine still serves a request that
// timed out. Puts back the block's time information that an audioMasterSetTime
// given up borrowed, once the engine has read it.
bool beginForward(HostCallbackService::State& s, const PluginBlockView& b, int timeoutMs) {
    if (!s.forwarder.begin(timeoutMs)) return false;
    if (s.timeOwed) {
        b.write(block::TimeInfo, &s.owedTime, sizeof(s.owedTime));
        s.timeOwed = false;
    }
    return true;
}

// The host-callback lock, taken within kHostCallbackTimeoutMs: a callback
// that cannot have the frame in that time counts as not answered.
class FrameLock {
public:
    explicit FrameLock(std::recursive_timed_mutex& lock)
        : lock_(lock, std::chrono::milliseconds(kHostCallbackTimeoutMs)) {}
    explicit operator bool() const { return lock_.owns_lock(); }

private:
    std::unique_lock<std::recursive_timed_mutex> lock_;
};

}  // namespace

CallRoute HostCallbackService::route() const {
    const CallRoute route = servedCallRoute(link_.block());
    return route == kRouteAudioUnwaited ? kRouteNone : route;
}

// Forwards one call with its arguments; false when the engine did not answer in time.
bool HostCallbackService::forwardWithArguments(vst::int32 opcode, vst::int32 index, std::int64_t value, float opt) {
    State* s = state_.get();
    if (!s) return false;
    const FrameLock lock(lock_);
    if (!lock || !beginForward(*s, link_.block(), kHostCallbackTimeoutMs)) return false;
    return s->forwarder.forward(opcode, index, value, opt, route());
}

// A notification made inside a call of the engine, passed on at once by the
// thread that waits for the call; returns the host's answer as the engine
// leaves it in HostCallbackBoolResult (0 when it did not answer in time).
vst::VstIntPtr HostCallbackService::notifyInCall(vst::int32 opcode) {
    State* s = state_.get();
    if (!s) return 0;
    const PluginBlockView b = link_.block();
    const FrameLock lock(lock_);
    if (!lock || !beginForward(*s, b, kHostCallbackTimeoutMs)) return 0;
    b.set(block::HostCallbackIndex, 0);
    b.set(block::HostCallbackValue, 0);
    b.set(block::HostCallbackBoolResult, 0);
    if (!s->forwarder.finish(opcode, kHostCallbackTimeoutMs, route())) return 0;
    return b.get(block::HostCallbackBoolResult) != 0 ? 1 : 0;
}

// Forwards a call whose data fill() writes into the block under the
// host-callback lock; returns the frame's result as the engine left it (0
// when the frame was not free). fill() runs only once the engine no longer
// reads the frame of an earlier request.
template <typename Fill>
std::int32_t HostCallbackService::forwardQueued(vst::int32 opcode, int timeoutMs, Fill fill) {
    State* s = state_.get();
    if (!s) return 0;
    const FrameLock lock(lock_);
    if (!lock || !beginForward(*s, link_.block(), timeoutMs)) return 0;
    fill();
    s->forwarder.finish(opcode, timeoutMs, route());
    return link_.block().get(block::HostCallbackResult);
}

// Appends one entry to the automation queue; false when it was dropped.
bool HostCallbackService::queueAutomation(vst::int32 opcode, vst::int32 index, float value) {
    const PluginBlockView b = link_.block();
    MLSemaphore& lock = link_.semaphore(kSemAutomationLock);
    if (lock.wait(kAutomationLockTimeoutMs) != MLSemaphore::Signalled) return false;
    const std::int32_t count = b.get(block::AutomationCount);
    const bool kept = count >= 0 && count < static_cast<std::int32_t>(block::kQueueCapacity);
    if (kept) {
        const std::uint32_t at = static_cast<std::uint32_t>(count);
        b.set(block::AutomationIndex, at, index);
        b.set(block::AutomationValue, at, value);
        b.set(block::AutomationOpcode, at, opcode);
        b.set(block::AutomationCount, count + 1);
        b.set(block::AutomationQueueNotEmpty, 1);
    }
    lock.release();
    return kept;
}

vst::VstIntPtr HostCallbackService::automate(vst::int32 opcode, vst::int32 index, float value) {
    const PluginBlockView b = link_.block();
    if (b.flag(block::AutomationSuppressed) || !b.flag(block::PluginLoaded)) return 0;
    queueAutomation(opcode, index, value);
    const CallRoute served = servedCallRoute(b);
    if (served == kRouteAudio || served == kRouteAudioUnwaited) {
        // In an audio block: the host's audio thread passes the queue on
        // after the block (the same one in performance mode 0, a later one
        // in the others), without a round trip for each change.
        b.set(block::AutomationFromAudio, 1);
        return 1;
    }
    if (served != kRouteNone) {
        // In another call: the host's thread that waits for it passes the
        // queue on before the call returns.
        notifyInCall(vst::audioMasterAutomate);
        return 1;
    }
    // The engine is told to drain, unless the host's next effEditIdle does it
    // (an open editor in the host's window, legacy mode): without an editor
    // in the host's window (separated, none, or closed) nothing else would.
    const bool drainedByIdle = b.flag(block::IntegratedGuiMode) && b.flag(block::LegacyIntegratedMode) &&
                               b.flag(block::EditorOpen);
    if (!drainedByIdle) forwardWithArguments(vst::audioMasterAutomate, 0, 0, 0.0f);
    return 1;
}

// audioMasterCanDo: the table the engine filled, a few answers of our own, the
// host for anything else.
vst::VstIntPtr HostCallbackService::canDo(const char* s) {
    if (!s) return 0;
    State* state = state_.get();
    if (beginsEntry(s, "supportShell") && state) state->supportShell = true;
    if (beginsEntry(s, "openFileSelector") || beginsEntry(s, "editFile") || beginsEntry(s, "closeFileSelector"))
        return 0;
    const PluginBlockView b = link_.block();
    for (std::uint32_t i = 0; i < 24; ++i) {
        if (!beginsEntry(s, block::kHostCanDoNames[i])) continue;
        if (!std::strcmp(s, "hasCockosExtensions") || !std::strcmp(s, "hasCockosViewAsConfig")) return 0;
        return b.get(block::HostCanDoAnswers, i);
    }
    if (!state) return 0;
    const FrameLock lock(lock_);
    if (!lock || !beginForward(*state, b, kHostCallbackTimeoutMs)) return 0;
    b.setText(block::HostCanDoText, s);
    b.set(block::HostCallbackResult, 0);
    if (!state->forwarder.finish(vst::audioMasterCanDo, kHostCallbackTimeoutMs, route())) return 0;
    return b.get(block::HostCallbackResult);
}

namespace {

// A one-shot latency: answered once, then none until the engine fetches it again.
vst::VstIntPtr oneShotLatency(const PluginBlockView& b, block::Int32Field field) {
    const std::int32_t latency = b.get(field);
    if (latency == -1) return 0;
    b.set(field, -1);
    return latency;
}

}  // namespace

// The time information of the current block, kept by the audio service (the
// previous block's in performance mode; 44100 Hz, 120 BPM, 4/4 before the
// first block); the block's copy once the audio service stopped.
vst::VstTimeInfo* HostCallbackService::linkTimeInfo() {
    if (vst::VstTimeInfo* time = audio_.blockTimeInfo()) return time;
    link_.block().read(block::TimeInfo, &state_->time, sizeof(state_->time));
    return &state_->time;
}

// The process level of the current block, as the audio service keeps it;
// before the first block the engine's starting value.
vst::int32 HostCallbackService::linkProcessLevel() {
    const vst::int32 level = audio_.blockProcessLevel();
    return level != 0 ? level : link_.block().get(block::ProcessLevel);
}

void HostCallbackService::attach() {
    vst::VstTimeInfo time{};
    time.sampleRate = 44100.0;
    time.tempo = 120.0;
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    time.flags = vst::kVstTempoValid | vst::kVstTimeSigValid;
    link_.block().write(block::TimeInfo, &time, sizeof(time));
    if (!state_) state_.reset(new State(link_, nestedCalls_));
}

vst::VstIntPtr HostCallbackService::answer(vst::AEffect* effect, vst::int32 opcode, vst::int32 index,
                                           vst::VstIntPtr value, void* ptr, float opt) {
    LinkContext* link = &link_;
    State* state = state_.get();
    if (!state) return loadTimeAnswer(opcode);
    const PluginBlockView b = link->block();
    b.set(block::LastHostCallbackOpcode, opcode);
    switch (opcode) {
        case vst::audioMasterAutomate:
        case vst::audioMasterBeginEdit:
        case vst::audioMasterEndEdit:
            return automate(opcode, index, opt);
        case vst::audioMasterVersion: {
            const std::int32_t version = b.get(block::HostVersion);
            return version >= 2000 ? version : vst::kVstVersion;
        }
        case vst::audioMasterCurrentId: {
            const std::int32_t shellId = b.get(block::HostCurrentId);
            if (shellId != 0 && effect) copyMirrorFields(b, effect);
            return shellId;
        }
        case vst::audioMasterPinConnected:
            if (index < 0 || index >= static_cast<vst::int32>(block::InputPinConnections.width)) return 0;
            if (value == 0) return b.get(block::InputPinConnections, static_cast<std::uint32_t>(index));
            if (value == 1) return b.get(block::OutputPinConnections, static_cast<std::uint32_t>(index));
            return 0;
        case vst::audioMasterWantMidi:
            b.set(block::PendingWantMidiValue, static_cast<std::int32_t>(value));
            b.set(block::PendingWantMidi, 1);
            return 1;
        case vst::audioMasterGetTime:
            return reinterpret_cast<vst::VstIntPtr>(linkTimeInfo());
        case vst::audioMasterProcessEvents:
            return audio_.queueMidiOutput(static_cast<const vst::VstEvents*>(ptr));
        case vst::audioMasterSetTime: {
            if (!ptr) return 0;
            // The request borrows the block's time-information slot; the
            // block's own time information is put back once the engine has
            // taken the request (at the next forwarded call when the engine
            // answers late), so the plug-in's next audioMasterGetTime still
            // answers the host's time.
            const FrameLock lock(lock_);
            if (!lock || !beginForward(*state, b, kHostCallbackTimeoutMs)) return 0;
            vst::VstTimeInfo current{};
            b.read(block::TimeInfo, &current, sizeof(current));
            b.write(block::TimeInfo, ptr, sizeof(vst::VstTimeInfo));
            b.set(block::HostCallbackResult, static_cast<std::int32_t>(value));
            if (state->forwarder.finish(vst::audioMasterSetTime, kHostCallbackTimeoutMs, route())) {
                b.write(block::TimeInfo, &current, sizeof(current));
            } else {
                state->owedTime = current;
                state->timeOwed = true;
            }
            return 0;
        }
        case vst::audioMasterTempoAt: {
            const std::int32_t tempo = static_cast<std::int32_t>(linkTimeInfo()->tempo * 10000.0);
            b.set(block::HostCallbackResult, tempo);
            return tempo;
        }
        case vst::audioMasterIOChanged:
            if (effect) refreshMirrorFields(b, effect);
            if (route() != kRouteNone) return notifyInCall(opcode);
            b.set(block::PendingIoChanged, 1);
            return 1;
        case vst::audioMasterNeedIdle:
            if (!b.flag(block::UseDeprecatedOpcodes)) return 0;
            b.set(block::PendingNeedIdle, 1);
            return 1;
        case vst::audioMasterSizeWindow:
            state->editorWidth = index;
            state->editorHeight = static_cast<vst::int32>(value);
            forwardWithArguments(vst::audioMasterSizeWindow, index, value, 0.0f);
            editor_window::sizeRequested(*link, index, static_cast<vst::int32>(value));
            return 1;
        case vst::audioMasterGetSampleRate:
            if (b.get(block::SampleRate) == 0.0f) b.set(block::SampleRate, kDefaultSampleRate);
            return static_cast<vst::VstIntPtr>(b.get(block::SampleRate));
        case vst::audioMasterGetBlockSize:
            return b.get(block::BlockFrames);
        case vst::audioMasterGetInputLatency:
            return oneShotLatency(b, block::InputLatency);
        case vst::audioMasterGetOutputLatency:
            return oneShotLatency(b, block::OutputLatency);
        case vst::audioMasterGetCurrentProcessLevel:
            return linkProcessLevel();
        case vst::audioMasterGetAutomationState:
            // The host is asked: the plug-in gets its answer (0 when it does
            // not answer in time).
            return forwardQueued(vst::audioMasterGetAutomationState, kQueuedForwardTimeoutMs,
                                 [&] { b.set(block::HostCallbackResult, 0); });
        case vst::audioMasterOfflineStart:
        case vst::audioMasterOfflineRead:
        case vst::audioMasterOfflineWrite: {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "\nAudiomaster opcode %d not implemented, please report, refering the host and the plugin "
                          "you are using.",
                          opcode);
            mlShowMessage(text, "tarrow");
            return 0;
        }
        case vst::audioMasterOfflineGetCurrentPass:
        case vst::audioMasterOfflineGetCurrentMetaPass: {
            return forwardQueued(opcode, kQueuedForwardTimeoutMs, [&] { b.set(block::HostCallbackResult, 0); });
        }
        case vst::audioMasterGetVendorString:
            if (!ptr) return 0;
            copyHostText(b.text(block::HostVendor), ptr);
            return 1;
        case vst::audioMasterGetProductString:
            if (!ptr) return 0;
            copyHostText(b.text(block::HostProduct), ptr);
            return 1;
        case vst::audioMasterGetVendorVersion:
            return b.get(block::HostVendorVersion);
        case vst::audioMasterCanDo:
            return canDo(static_cast<const char*>(ptr));
        case vst::audioMasterGetLanguage:
            return b.get(block::HostLanguage);
        case vst::audioMasterGetDirectory: {
            std::error_code error;
            const std::string folder = std::filesystem::current_path(error).string();
            std::snprintf(state->directory, sizeof(state->directory), "%s", error ? "" : folder.c_str());
            return reinterpret_cast<vst::VstIntPtr>(state->directory);
        }
        case vst::audioMasterUpdateDisplay:
            if (route() != kRouteNone) return notifyInCall(opcode);
            b.set(block::PendingUpdateDisplay, 1);
            return 0;
        default:
            return 0;
    }
}

bool HostCallbackService::supportsShell() const {
    const State* s = state_.get();
    return s && s->supportShell;
}
