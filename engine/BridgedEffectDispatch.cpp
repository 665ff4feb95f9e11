// The dispatcher of the bridged effect: the opcodes it answers itself, the
// opcodes with rules of their own, and the AudioEffectX overrides that send
// each call to the tarrow through the dispatcher or the parameter frame.
//
// Every forwarded call holds dispatchLock_ from writing its payload slots to
// reading its results, so that two host threads never mix their payloads.
// Once the link is broken (the tarrow is gone) every forwarded call answers
// 0, false or an empty text at once: the frames refuse to send, and the
// results below are not read from the block any more. While a restart
// replaces the link (RESTART_AFTER_CRASH), calls answer the same way without
// touching it (BridgedEffectRestart.cpp).
#include "BridgedEffect.h"

#include "AudioExchange.h"
#include "EditorCount.h"
#include "EditorSize.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "MyEditor.h"

#include <chrono>
#include <cstring>

using namespace kx;
using namespace vst;

namespace {

// Time-outs of the forwarded calls, in milliseconds.
constexpr int kProgramTimeoutMs = 15000;
constexpr int kShortTimeoutMs = 5000;
constexpr int kCanDoTimeoutMs = 30000;
constexpr int kEditOpenTimeoutMs = 1000;
constexpr int kEditRectTimeoutMs = 10000;
constexpr int kIdleTimeoutMs = 30000;
// effStartProcess and effStopProcess, which hosts send from their audio
// thread: bounded, and without a message or a question there (a plug-in
// stuck in them is ended by the heartbeat's watch with HANG_TIMEOUT set, and
// asked about by the next call that waits for it otherwise).
constexpr int kAudioThreadCallTimeoutMs = 5000;
constexpr int kSeparatedIdleTimeoutMs = 15000;
constexpr std::int64_t kThrottledDisplayUpdateMs = 100;

// effVendorSpecific(654987, 998723, 0.5) asks whether the link is broken.
constexpr int32 kLinkTestIndex = 654987;
constexpr VstIntPtr kLinkTestValue = 998723;
constexpr float kLinkTestOpt = 0.5f;

const char kNamePrefix[] = "[Kestrix]";

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes text into a host buffer of capacity bytes (NUL included).
void copyText(char* out, const std::string& text, std::size_t capacity) {
    if (!out || capacity == 0) return;
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// Texts of the block slots reach the host as the plug-in wrote them (at most
// the slot's 95 characters), like an unbridged plug-in would write them.
constexpr std::size_t kSlotText = 96;

bool broken(const PluginBlockView& b) { return b.flag(block::LinkBroken); }
// A result slot; 0 once the link is broken.
int32 result(const PluginBlockView& b, block::Int32Field f) { return broken(b) ? 0 : b.get(f); }
bool boolResult(const PluginBlockView& b) { return !broken(b) && b.flag(block::DispatcherBoolResult); }
std::string textResult(const PluginBlockView& b, block::TextField f) {
    return broken(b) ? std::string() : b.text(f);
}

}  // namespace

VstIntPtr BridgedEffect::dispatcher(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt) {
    // A closed effect is always deleted, loaded or not, so that its link's
    // objects go with it.
    if (opcode == effClose) {
        close();
        retire();
        return 1;
    }
    // The editor's state is the host's also while a restart replaces the
    // link: an editor closed meanwhile is not opened again.
    if (opcode == effEditOpen) hostEditorOpen_ = true;
    if (opcode == effEditClose) {
        hostEditorOpen_ = false;
        reopenEditor_ = false;
    }
    // While a restart replaces the link, every call answers as on a broken link.
    Entry entry(*this);
    if (!entry) return opcode == effVendorSpecific && index == kLinkTestIndex && value == kLinkTestValue &&
                               opt == kLinkTestOpt
                           ? 1
                           : 0;
    // What the host sets is what a restart restores.
    switch (opcode) {
        case effSetProgram:
            if (recordForRestart_) record_.program(static_cast<int32>(value));
            break;
        case effMainsChanged: hostResumed_ = value != 0; break;
        case effStartProcess: hostProcessing_ = true; break;
        case effStopProcess: hostProcessing_ = false; break;
        default: break;
    }
    return forward(opcode, index, value, ptr, opt);
}

VstIntPtr BridgedEffect::forward(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt) {
    if (!block_.valid() || !block_.flag(block::PluginLoaded) || !dispatcherCall_) return 0;
    // Messages of this call name the link in the user's log; a break that the
    // call found (or that happened meanwhile) is written there when the call
    // returns, unless the opcode is one that hosts send from their audio thread.
    MLLogLinkScope logLink(linkName().c_str());
    // Opcodes that hosts send from their audio thread: no message and no
    // audioMasterIOChanged reaches the host from inside them.
    const bool audioOpcode = opcode == effProcessEvents || opcode == effStartProcess || opcode == effStopProcess;
    struct BreakReport {
        BridgedEffect& effect;
        bool audioOpcode;
        ~BreakReport() {
            if (!audioOpcode && (effect.calls().broken() || effect.block().flag(block::LinkBroken)))
                effect.reportBrokenLink();
        }
    } breakReport{*this, audioOpcode};
    refreshEffectFields(!audioOpcode);

    const bool noGui = block_.flag(block::ReportNoGui);
    const bool integrated = block_.flag(block::IntegratedGuiMode);
    DispatcherCaller& call = *dispatcherCall_;
    switch (opcode) {
        case effSetProgram: {
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            call.send(effSetProgram, index, value, kProgramTimeoutMs);
            return 0;
        }
        case effGetProgram: {
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            call.send(effGetProgram, kProgramTimeoutMs);
            return result(block_, block::DispatcherResult);
        }
        case effMainsChanged: {
            {
                std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
                call.send(effMainsChanged, 0, value, kWaitForever);
            }
            refreshEffectFields();
            if (value) setUpAudio();
            if (block_.flag(block::UseDeprecatedOpcodes)) {
                if (block_.flag(block::PendingNeedIdle)) {
                    block_.set(block::PendingNeedIdle, 0);
                    callHost(audioMasterNeedIdle);
                }
                if (block_.flag(block::PendingWantMidi)) {
                    block_.set(block::PendingWantMidi, 0);
                    callHost(audioMasterWantMidi, 0, block_.get(block::PendingWantMidiValue));
                }
            }
            return 0;
        }
        case effEditGetRect: {
            if (noGui) return 0;
            if (!ptr) return 0;
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            if (!integrated) {
                // Separated mode: the host's window stays empty (the editor
                // has a window of its own). A host that got no rectangle
                // would keep whatever size its window had, bigger than the
                // editor and over it: it gets a small one.
                editorRect_ = ERect{0, 0, engine_gui::kSeparatedHostHeight, engine_gui::kSeparatedHostWidth};
                *static_cast<ERect**>(ptr) = &editorRect_;
                return 1;
            }
            editorRect_ = ERect{0, 0, 600, 800};
            if (!block_.flag(block::EditorOpen)) call.send(effEditGetRect, kEditRectTimeoutMs);
            if (!broken(block_)) {
                editorRect_.top = block_.get(block::EditorRect, block::kRectTop);
                editorRect_.left = block_.get(block::EditorRect, block::kRectLeft);
                editorRect_.bottom = block_.get(block::EditorRect, block::kRectBottom);
                editorRect_.right = block_.get(block::EditorRect, block::kRectRight);
            }
            *static_cast<ERect**>(ptr) = &editorRect_;
            return 1;
        }
        case effEditOpen: {
            editor_count::opened();
            if (noGui) return 0;
            if (integrated) return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
            AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            call.sendSilent(effEditOpen, kEditOpenTimeoutMs);
            return 1;
        }
        case effEditClose: {
            editor_count::closed();
            // No effEditIdle follows: automation that waited for one goes now.
            if (automationForIdle_.exchange(false)) drainAutomationQueue();
            if (noGui) return 0;
            if (!integrated && block_.flag(block::GuiAutoclose)) {
                std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
                call.send(effEditClose, kWaitForever);
            }
            return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
        }
        case effEditIdle: {
            if (noGui) return 0;
            lastEditIdleMs_.store(mlMonotonicMs());
            reopenEditorAfterRestart();
            if (block_.flag(block::PendingUpdateDisplay)) {
                // Some hosts redraw everything on each update: at most one every
                // 100 ms there. A throttled update stays pending.
                const std::int64_t now = nowMs();
                const bool throttled =
                    throttlesDisplayUpdates() && now - lastDisplayUpdateMs_.load() < kThrottledDisplayUpdateMs;
                if (!throttled) {
                    block_.set(block::PendingUpdateDisplay, 0);
                    lastDisplayUpdateMs_.store(now);
                    updateDisplay();
                }
            }
            if (automationForIdle_.exchange(false) || (integrated && block_.flag(block::LegacyIntegratedMode)))
                drainAutomationQueue();
            if (MyEditor* editor = integrated ? myEditor() : nullptr) editor->serveIdle();
            return 0;
        }
        case effProcessEvents:
            processEvents(static_cast<VstEvents*>(ptr));
            return 1;
        case effGetNumProgramCategories: {
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            call.send(effGetNumProgramCategories, 0, 0, kWaitForever);
            return result(block_, block::DispatcherValue);
        }
        case effProcessVarIo:
            return 0;
        case effVendorSpecific:
            if (index == kLinkTestIndex && value == kLinkTestValue && opt == kLinkTestOpt) return broken(block_) ? 1 : 0;
            if (index == kPerformanceBypassQuery && value == 0) return performanceBypasses();
            if (index == kAudioLifeCheckQuery && value == 0) return audioLifeChecks();
            return 0;
        case effIdle: {
            if (!block_.flag(block::UseDeprecatedOpcodes)) return 0;
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            if (integrated) {
                call.sendSilent(effIdle, kIdleTimeoutMs);
                return result(block_, block::IdleResult);
            }
            if (!block_.flag(block::EditorOpen)) call.sendSilent(effIdle, kSeparatedIdleTimeoutMs);
            return 1;
        }
        case effKeysRequired: {
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            block_.set(block::DispatcherBoolResult, 0);
            call.send(effKeysRequired, kWaitForever);
            return boolResult(block_) ? 1 : 0;
        }
        case effGetVstVersion:
            return 1;
        case effEditKeyDown:
        case effEditKeyUp: {
            if (noGui || !integrated || !block_.flag(block::EditorOpen) || block_.flag(block::IgnoreEffEditKey))
                return 0;
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            block_.set(block::KeyCharacter, index);
            block_.set(block::KeyModifier, static_cast<int32>(opt) & 0xFF);
            block_.set(block::VirtualKey, static_cast<int32>(value & 0xFF));
            call.send(opcode, kShortTimeoutMs);
            return boolResult(block_) ? 1 : 0;
        }
        case effSetEditKnobMode: {
            if (noGui) return 0;
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            call.send(effSetEditKnobMode, index, value, kWaitForever);
            return boolResult(block_) ? 1 : 0;
        }
        case effHasMidiProgramsChanged: {
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            call.send(effHasMidiProgramsChanged, index, 0, kWaitForever);
            return boolResult(block_) ? 1 : 0;
        }
        case effStartProcess: {
            {
                std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
                call.sendSilent(effStartProcess, kAudioThreadCallTimeoutMs);
            }
            refreshEffectFields(false);
            setUpAudio();
            return 0;
        }
        case effStopProcess: {
            std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
            call.sendSilent(effStopProcess, kAudioThreadCallTimeoutMs);
            return 0;
        }
        default:
            return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    }
}

bool BridgedEffect::sendToTarrow(int32 opcode, int timeoutMs) {
    Entry entry(*this);
    if (!entry || !dispatcherCall_) return false;
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    return dispatcherCall_->send(opcode, timeoutMs);
}

MyEditor* BridgedEffect::myEditor() const { return static_cast<MyEditor*>(getEditor()); }

void BridgedEffect::refreshEffectFields(bool tellIoChange) {
    if (block_.flag(block::ReportNoGui)) cEffect_.flags &= ~effFlagsHasEditor;
    std::int32_t delay = block_.get(block::InitialDelay);
    if (block_.flag(block::PerformanceMode)) delay += block_.get(block::BlockSize);
    if (cEffect_.initialDelay != delay) cEffect_.initialDelay = delay;
    const std::int32_t params = block_.get(block::NumParams);
    if (cEffect_.numParams != params) cEffect_.numParams = numParams_ = params;
    const std::int32_t programs = block_.get(block::NumPrograms);
    if (cEffect_.numPrograms != programs) cEffect_.numPrograms = numPrograms_ = programs;
    const std::int32_t version = block_.get(block::EffectVersion);
    if (cEffect_.version != version) cEffect_.version = version;
    if (tellIoChange && block_.flag(block::PendingIoChanged)) {
        block_.set(block::PendingIoChanged, 0);
        tellHostOfIoChange();
    }
}

bool BridgedEffect::tellHostOfIoChange() {
    // Counts that the plug-in changed without telling the host never reach
    // the AEffect by themselves: a host that read them at its next resume
    // would hand arrays of the old size while the audio used the new one.
    const int32 inputs = cEffect_.numInputs, outputs = cEffect_.numOutputs;
    cEffect_.numInputs = block_.get(block::NumInputs);
    cEffect_.numOutputs = block_.get(block::NumOutputs);
    if (ioChanged()) {
        noteHostChannels();
        return true;
    }
    cEffect_.numInputs = inputs;
    cEffect_.numOutputs = outputs;
    return false;
}

void BridgedEffect::open() {
    if (!dispatcherCall_) return;
    {
        std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
        dispatcherCall_->send(effOpen, kWaitForever);
    }
    block_.set(block::AutomationSuppressed, settings_.sluggishGuiFix ? 1 : 0);
}

void BridgedEffect::setSampleRate(float sampleRate) {
    if (recordForRestart_ && !relinking_) record_.sampleRate(sampleRate);
    AudioEffectX::setSampleRate(sampleRate);
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::SampleRate, sampleRate);
    dispatcherCall_->send(effSetSampleRate, kWaitForever);
}

void BridgedEffect::setBlockSize(int32 blockSize) {
    if (recordForRestart_ && !relinking_) record_.blockSize(blockSize);
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::BlockSize, blockSize);
    AudioEffectX::setBlockSize(blockSize);
    dispatcherCall_->send(effSetBlockSize, kWaitForever);
}

void BridgedEffect::setParameter(int32 index, float value) {
    // Recorded first: a value set while a restart replaces the link reaches
    // the new plug-in through the record (the restart checks it last).
    if (recordForRestart_) record_.parameter(index, value);
    Entry entry(*this);
    if (entry) forwardParameter(index, value);
}

void BridgedEffect::forwardParameter(int32 index, float value) {
    if (parameterCall_ && linkUsable()) parameterCall_->call(block::kParamSet, index, value);
}

float BridgedEffect::getParameter(int32 index) {
    Entry entry(*this);
    if (!entry || !parameterCall_ || !linkUsable()) return 0.0f;
    parameterCall_->call(block::kParamGet, index, 0.0f);
    return broken(block_) ? 0.0f : block_.get(block::ParamValue);
}

void BridgedEffect::setProgramName(char* name) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.setText(block::NameSlot, name ? name : "");
    dispatcherCall_->send(effSetProgramName, kWaitForever);
}

void BridgedEffect::getProgramName(char* name) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetProgramName, 0, 0, kProgramTimeoutMs);
    copyText(name, textResult(block_, block::ProgramName), kSlotText);
}

namespace {

// The three parameter texts travel through the parameter frame; their slot is
// cleared first so that a plug-in that writes nothing yields an empty text.
void parameterText(kx::ParameterCaller* caller, const PluginBlockView& b, std::int32_t kind,
                   block::TextField slot, int32 index, char* out) {
    std::string text;
    if (caller && !broken(b) && b.flag(block::PluginLoaded)) {
        b.clear(slot);
        caller->call(kind, index, 0.0f, &text);
    }
    copyText(out, text, kSlotText);
}

}  // namespace

void BridgedEffect::getParameterLabel(int32 index, char* label) {
    parameterText(parameterCall_.get(), block_, block::kParamLabel, block::ParamLabel, index, label);
}

void BridgedEffect::getParameterDisplay(int32 index, char* text) {
    parameterText(parameterCall_.get(), block_, block::kParamDisplay, block::ParamDisplay, index, text);
}

void BridgedEffect::getParameterName(int32 index, char* text) {
    parameterText(parameterCall_.get(), block_, block::kParamName, block::ParamName, index, text);
}

bool BridgedEffect::getParameterProperties(int32 index, VstParameterProperties* p) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::DispatcherBoolResult, 0);
    dispatcherCall_->send(effGetParameterProperties, index, 0, kWaitForever);
    if (broken(block_)) return false;
    if (p) block_.read(block::ParameterProperties, p, sizeof(*p));
    return boolResult(block_);
}

bool BridgedEffect::getProgramNameIndexed(int32 category, int32 index, char* text) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetProgramNameIndexed, index, category, kShortTimeoutMs);
    const std::string name = textResult(block_, block::ProgramNameIndexed);
    copyText(text, name, kSlotText);
    return boolResult(block_) || !name.empty();
}

bool BridgedEffect::beginSetProgram() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effBeginSetProgram, kWaitForever);
    return boolResult(block_);
}

bool BridgedEffect::endSetProgram() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effEndSetProgram, kWaitForever);
    return boolResult(block_);
}

int32 BridgedEffect::beginLoadBank(VstPatchChunkInfo* info) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    if (info) block_.write(block::PatchChunkInfo, info, sizeof(*info));
    else block_.clear(block::PatchChunkInfo);
    dispatcherCall_->send(effBeginLoadBank, kWaitForever);
    return result(block_, block::DispatcherValue);
}

int32 BridgedEffect::beginLoadProgram(VstPatchChunkInfo* info) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    if (info) block_.write(block::PatchChunkInfo, info, sizeof(*info));
    else block_.clear(block::PatchChunkInfo);
    dispatcherCall_->send(effBeginLoadProgram, kWaitForever);
    return result(block_, block::DispatcherValue);
}

namespace {

bool pinProperties(std::recursive_mutex& lock, DispatcherCaller& call, const PluginBlockView& b, int32 opcode,
                   int32 index, VstPinProperties* p) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (p) b.write(block::PinProperties, p, sizeof(*p));
    else b.clear(block::PinProperties);
    b.set(block::DispatcherBoolResult, 0);
    call.send(opcode, index, 0, kWaitForever);
    if (!boolResult(b)) return false;
    if (p) b.read(block::PinProperties, p, sizeof(*p));
    return true;
}

}  // namespace

bool BridgedEffect::getInputProperties(int32 index, VstPinProperties* p) {
    return pinProperties(dispatchLock_, *dispatcherCall_, block_, effGetInputProperties, index, p);
}

bool BridgedEffect::getOutputProperties(int32 index, VstPinProperties* p) {
    return pinProperties(dispatchLock_, *dispatcherCall_, block_, effGetOutputProperties, index, p);
}

bool BridgedEffect::setBypass(bool onOff) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effSetBypass, 0, onOff ? 1 : 0, kShortTimeoutMs);
    return boolResult(block_);
}

bool BridgedEffect::setPanLaw(int32 type, float value) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::PanLawGain, value);
    dispatcherCall_->send(effSetPanLaw, type, 0, kShortTimeoutMs);
    return boolResult(block_);
}

bool BridgedEffect::setProcessPrecision(int32 precision) {
    if (recordForRestart_ && !relinking_) record_.precision(precision);
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::DispatcherBoolResult, 0);
    block_.set(block::ProcessPrecision, precision);
    dispatcherCall_->send(effSetProcessPrecision, kWaitForever);
    return boolResult(block_);
}

int32 BridgedEffect::getNumMidiInputChannels() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetNumMidiInputChannels, kWaitForever);
    return result(block_, block::DispatcherValue);
}

int32 BridgedEffect::getNumMidiOutputChannels() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetNumMidiOutputChannels, kWaitForever);
    return result(block_, block::DispatcherValue);
}

int32 BridgedEffect::getAutomationState() { return 0; }

int32 BridgedEffect::getGetTailSize() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetTailSize, 0, 0, kShortTimeoutMs);
    return result(block_, block::DispatcherValue);
}

// The names reach the host with the prefix "[Kestrix]" (no separator), except
// where a host rule says otherwise. The prefix is not the plug-in's: the
// result is held to the VST limit of its buffer (effect name 32 bytes, vendor
// and product 64) so that it never writes past what the host gave.
bool BridgedEffect::getEffectName(char* name) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.clear(block::EffectName);
    dispatcherCall_->send(effGetEffectName, kShortTimeoutMs);
    if (broken(block_)) {
        copyText(name, std::string(), kVstMaxEffectNameLen);
        return false;
    }
    const std::string text = block_.text(block::EffectName);
    copyText(name, block_.flag(block::HostIsKore2) ? text : kNamePrefix + text, kVstMaxEffectNameLen);
    return true;
}

bool BridgedEffect::getVendorString(char* text) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetVendorString, kShortTimeoutMs);
    if (broken(block_)) {
        copyText(text, std::string(), kVstMaxVendorStrLen);
        return false;
    }
    const std::string vendor = block_.text(block::PluginVendor);
    const bool plain = block_.flag(block::HostIsKore2) || startsWith(block_.text(block::HostProduct), "Cubase VST");
    copyText(text, plain ? vendor : kNamePrefix + vendor, kVstMaxVendorStrLen);
    return true;
}

bool BridgedEffect::getProductString(char* text) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetProductString, kShortTimeoutMs);
    if (broken(block_)) {
        copyText(text, std::string(), kVstMaxProductStrLen);
        return false;
    }
    const std::string product = block_.text(block::PluginProduct);
    copyText(text, block_.flag(block::HostIsKore2) ? product : kNamePrefix + product, kVstMaxProductStrLen);
    return true;
}

int32 BridgedEffect::getVendorVersion() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetVendorVersion, kShortTimeoutMs);
    return result(block_, block::VendorVersionResult);
}

int32 BridgedEffect::canDo(char* text) {
    if (!text) return 0;
    if (startsWith(block_.text(block::HostProduct), "Cubase VST")) {
        // That host misbehaves once a plug-in claims the Cockos extensions.
        if (startsWith(text, "hasCockosExtensions") || startsWith(text, "hasCockosViewAsConfig")) return 0;
    } else if (std::strcmp(text, "ttsUnableToSave") == 0 &&
               (broken(block_) || !mlProcessAlive(static_cast<MLProcessId>(block_.get(block::TarrowProcessId))))) {
        // A host that asks may then refuse to save a project whose plug-in is gone.
        return 1;
    }
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.setText(block::PluginCanDoText, text);
    dispatcherCall_->send(effCanDo, kCanDoTimeoutMs);
    return result(block_, block::DispatcherResult);
}

VstPlugCategory BridgedEffect::getPlugCategory() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetPlugCategory, kWaitForever);
    return static_cast<VstPlugCategory>(result(block_, block::PlugCategoryResult));
}

int32 BridgedEffect::getMidiProgramName(int32 channel, MidiProgramName* name) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    if (name) block_.write(block::MidiProgramName, name, sizeof(*name));
    else block_.clear(block::MidiProgramName);
    dispatcherCall_->send(effGetMidiProgramName, channel, 0, kWaitForever);
    if (broken(block_)) return 0;
    if (name) block_.read(block::MidiProgramName, name, sizeof(*name));
    return block_.get(block::DispatcherValue);
}

int32 BridgedEffect::getCurrentMidiProgram(int32 channel, MidiProgramName* current) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetCurrentMidiProgram, channel, channel, kWaitForever);
    if (broken(block_)) return 0;
    if (current) block_.read(block::MidiProgramName, current, sizeof(*current));
    return block_.get(block::DispatcherValue);
}

int32 BridgedEffect::getMidiProgramCategory(int32 channel, MidiProgramCategory* category) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    // The host names the category it asks for in thisCategoryIndex.
    block_.set(block::MidiCategoryIndex, category ? category->thisCategoryIndex : 0);
    dispatcherCall_->send(effGetMidiProgramCategory, channel, -1, kWaitForever);
    const int32 categories = result(block_, block::DispatcherValue);
    if (categories > 0 && category) {
        category->flags = block_.get(block::MidiCategoryFlags);
        block_.read(block::MidiCategoryName, category->name, sizeof(category->name));
        category->name[sizeof(category->name) - 1] = 0;
        category->parentCategoryIndex = block_.get(block::MidiCategoryParent);
        category->thisCategoryIndex = block_.get(block::MidiCategoryIndex);
    }
    return categories;
}

bool BridgedEffect::getMidiKeyName(int32 channel, MidiKeyName* keyName) {
    if (!keyName) return false;
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::MidiKeyProgramIndex, keyName->thisProgramIndex);
    block_.set(block::MidiKeyNumber, keyName->thisKeyNumber);
    block_.clear(block::NameSlot);
    block_.write(block::NameSlot, keyName->keyName, strnlen(keyName->keyName, sizeof(keyName->keyName) - 1));
    block_.set(block::MidiKeyReserved, keyName->reserved);
    block_.set(block::MidiKeyFlags, keyName->flags);
    block_.set(block::DispatcherBoolResult, 0);
    dispatcherCall_->send(effGetMidiKeyName, channel, 0, kWaitForever);
    if (!boolResult(block_)) return false;
    keyName->thisProgramIndex = block_.get(block::MidiKeyProgramIndex);
    keyName->thisKeyNumber = block_.get(block::MidiKeyNumber);
    copyText(keyName->keyName, block_.text(block::NameSlot), sizeof(keyName->keyName));
    keyName->reserved = block_.get(block::MidiKeyReserved);
    keyName->flags = block_.get(block::MidiKeyFlags);
    return true;
}

int32 BridgedEffect::getNextShellPlugin(char* name) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    if (name) *name = 0;
    block_.set(block::DispatcherValue, 0);
    dispatcherCall_->send(effShellGetNextPlugin, kWaitForever);
    const int32 next = result(block_, block::DispatcherValue);
    if (next != 0) copyText(name, block_.text(block::NameSlot), kSlotText);
    return next;
}
