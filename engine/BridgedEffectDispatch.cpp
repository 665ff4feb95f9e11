// The dispatcher of the bridged effect: the opcodes it answers itself, the
// opcodes with rules of their own, and the calls of the host that it passes
// to its parts (the call frames in ForwardedCalls.cpp, the editor's opcodes
// in EditorSide.cpp, audio in AudioPath.cpp).
//
// Once the link is broken (the tarrow is gone) every forwarded call answers
// 0, false or an empty text at once (see ForwardedCalls.h). While a restart
// replaces the link (RESTART_AFTER_CRASH), calls answer the same way without
// touching it (LinkDoor.h).
#include "BridgedEffect.h"

#include "AudioExchange.h"
#include "BlockResults.h"
#include "CallTimeouts.h"
#include "EditorCount.h"
#include "MLLog.h"

using namespace kx;
using namespace vst;
using namespace block_results;
using namespace call_timeouts;

namespace {

// effVendorSpecific(654987, 998723, 0.5) asks whether the link is broken.
constexpr int32 kLinkTestIndex = 654987;
constexpr VstIntPtr kLinkTestValue = 998723;
constexpr float kLinkTestOpt = 0.5f;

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
    if (opcode == effEditOpen) editor_.hostOpened();
    if (opcode == effEditClose) editor_.hostClosed();
    // While a restart replaces the link, every call answers as on a broken link.
    LinkDoor::Entry entry(door_);
    if (!entry) return opcode == effVendorSpecific && index == kLinkTestIndex && value == kLinkTestValue &&
                               opt == kLinkTestOpt
                           ? 1
                           : 0;
    // What the host sets is what a restart restores.
    restart_.noteHostCall(opcode, value);
    return forward(opcode, index, value, ptr, opt);
}

VstIntPtr BridgedEffect::forward(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt) {
    if (!block_.valid() || !block_.flag(block::PluginLoaded) || !dispatcherCall_) return 0;
    // Messages of this call name the link in the user's log; a break that the
    // call found (or that happened meanwhile) is written there when the call
    // returns, unless the opcode is one that hosts send from their audio thread.
    MLLogLinkScope logLink(link_.linkName().c_str());
    // Opcodes that hosts send from their audio thread: no message and no
    // audioMasterIOChanged reaches the host from inside them.
    const bool audioOpcode = opcode == effProcessEvents || opcode == effStartProcess || opcode == effStopProcess;
    struct BreakReport {
        EffectLink& link;
        bool audioOpcode;
        ~BreakReport() {
            if (!audioOpcode && (link.calls().broken() || link.block().flag(block::LinkBroken)))
                link.reportBrokenLink();
        }
    } breakReport{link_, audioOpcode};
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
            if (value) audio_.setUpAudio();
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
        case effEditGetRect:
            if (noGui) return 0;
            return editor_.getRect(ptr, integrated);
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
            if (hostCallbacks_.takeAutomationForIdle()) hostCallbacks_.drainAutomationQueue();
            if (noGui) return 0;
            if (!integrated && block_.flag(block::GuiAutoclose)) {
                std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
                call.send(effEditClose, kWaitForever);
            }
            return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
        }
        case effEditIdle:
            if (noGui) return 0;
            editor_.idle(integrated);
            return 0;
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
            if (index == kPerformanceBypassQuery && value == 0) return audio_.performanceBypasses();
            if (index == kAudioLifeCheckQuery && value == 0) return audio_.audioLifeChecks();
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
            audio_.setUpAudio();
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
        audio_.noteHostChannels();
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
    block_.set(block::AutomationSuppressed, link_.settings().sluggishGuiFix ? 1 : 0);
}

void BridgedEffect::setSampleRate(float sampleRate) {
    if (restart_.recording() && !door_.relinking()) restart_.record().sampleRate(sampleRate);
    AudioEffectX::setSampleRate(sampleRate);
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::SampleRate, sampleRate);
    dispatcherCall_->send(effSetSampleRate, kWaitForever);
}

void BridgedEffect::setBlockSize(int32 blockSize) {
    if (restart_.recording() && !door_.relinking()) restart_.record().blockSize(blockSize);
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::BlockSize, blockSize);
    AudioEffectX::setBlockSize(blockSize);
    dispatcherCall_->send(effSetBlockSize, kWaitForever);
}

void BridgedEffect::setParameter(int32 index, float value) {
    // Recorded first: a value set while a restart replaces the link reaches
    // the new plug-in through the record (the restart checks it last).
    if (restart_.recording()) restart_.record().parameter(index, value);
    LinkDoor::Entry entry(door_);
    if (entry) frames_.forwardParameter(index, value);
}

float BridgedEffect::getParameter(int32 index) {
    LinkDoor::Entry entry(door_);
    return entry ? frames_.parameterValue(index) : 0.0f;
}

bool BridgedEffect::setProcessPrecision(int32 precision) {
    if (restart_.recording() && !door_.relinking()) restart_.record().precision(precision);
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::DispatcherBoolResult, 0);
    block_.set(block::ProcessPrecision, precision);
    dispatcherCall_->send(effSetProcessPrecision, kWaitForever);
    return boolResult(block_);
}

int32 BridgedEffect::getAutomationState() { return 0; }

// Forwarded as they are.

void BridgedEffect::setProgramName(char* name) { frames_.setProgramName(name); }
void BridgedEffect::getProgramName(char* name) { frames_.getProgramName(name); }
void BridgedEffect::getParameterLabel(int32 index, char* label) { frames_.getParameterLabel(index, label); }
void BridgedEffect::getParameterDisplay(int32 index, char* text) { frames_.getParameterDisplay(index, text); }
void BridgedEffect::getParameterName(int32 index, char* text) { frames_.getParameterName(index, text); }
bool BridgedEffect::getParameterProperties(int32 index, VstParameterProperties* p) {
    return frames_.getParameterProperties(index, p);
}
bool BridgedEffect::getProgramNameIndexed(int32 category, int32 index, char* text) {
    return frames_.getProgramNameIndexed(category, index, text);
}
bool BridgedEffect::beginSetProgram() { return frames_.beginSetProgram(); }
bool BridgedEffect::endSetProgram() { return frames_.endSetProgram(); }
int32 BridgedEffect::beginLoadBank(VstPatchChunkInfo* info) { return frames_.beginLoadBank(info); }
int32 BridgedEffect::beginLoadProgram(VstPatchChunkInfo* info) { return frames_.beginLoadProgram(info); }
bool BridgedEffect::getInputProperties(int32 index, VstPinProperties* p) {
    return frames_.getInputProperties(index, p);
}
bool BridgedEffect::getOutputProperties(int32 index, VstPinProperties* p) {
    return frames_.getOutputProperties(index, p);
}
bool BridgedEffect::setBypass(bool onOff) { return frames_.setBypass(onOff); }
bool BridgedEffect::setPanLaw(int32 type, float value) { return frames_.setPanLaw(type, value); }
int32 BridgedEffect::getNumMidiInputChannels() { return frames_.getNumMidiInputChannels(); }
int32 BridgedEffect::getNumMidiOutputChannels() { return frames_.getNumMidiOutputChannels(); }
int32 BridgedEffect::getGetTailSize() { return frames_.getGetTailSize(); }
bool BridgedEffect::getEffectName(char* name) { return frames_.getEffectName(name); }
bool BridgedEffect::getVendorString(char* text) { return frames_.getVendorString(text); }
bool BridgedEffect::getProductString(char* text) { return frames_.getProductString(text); }
int32 BridgedEffect::getVendorVersion() { return frames_.getVendorVersion(); }
int32 BridgedEffect::canDo(char* text) { return frames_.canDo(text); }
VstPlugCategory BridgedEffect::getPlugCategory() { return frames_.getPlugCategory(); }
int32 BridgedEffect::getMidiProgramName(int32 channel, MidiProgramName* name) {
    return frames_.getMidiProgramName(channel, name);
}
int32 BridgedEffect::getCurrentMidiProgram(int32 channel, MidiProgramName* current) {
    return frames_.getCurrentMidiProgram(channel, current);
}
int32 BridgedEffect::getMidiProgramCategory(int32 channel, MidiProgramCategory* category) {
    return frames_.getMidiProgramCategory(channel, category);
}
bool BridgedEffect::getMidiKeyName(int32 channel, MidiKeyName* keyName) {
    return frames_.getMidiKeyName(channel, keyName);
}
int32 BridgedEffect::getNextShellPlugin(char* name) { return frames_.getNextShellPlugin(name); }
