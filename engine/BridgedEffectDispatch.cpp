// The dispatcher of the bridged effect and the opcodes it forwards.
#include "BridgedEffect.h"

using namespace kx;
using namespace vst;

VstIntPtr BridgedEffect::dispatcher(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt) {
    // A closed effect is always deleted, loaded or not, so that its link's
    // objects go with it.
    if (opcode == effClose) return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    if (!block_.valid() || !block_.flag(block::PluginLoaded)) return 0;
    refreshEffectFields();
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
}

void BridgedEffect::refreshEffectFields() {}

void BridgedEffect::open() {
    if (!dispatcherCall_) return;
    dispatcherCall_->send(effOpen, kWaitForever);
    block_.set(block::AutomationSuppressed, settings_.sluggishGuiFix ? 1 : 0);
}

void BridgedEffect::setParameter(int32 index, float value) {
    if (parameterCall_ && linkUsable()) parameterCall_->call(block::kParamSet, index, value);
}

float BridgedEffect::getParameter(int32 index) {
    if (!parameterCall_ || !linkUsable()) return 0.0f;
    parameterCall_->call(block::kParamGet, index, 0.0f);
    return block_.get(block::ParamValue);
}

// Not forwarded yet: the base class's answers.
void BridgedEffect::setSampleRate(float sampleRate) { AudioEffectX::setSampleRate(sampleRate); }
void BridgedEffect::setBlockSize(int32 blockSize) { AudioEffectX::setBlockSize(blockSize); }
void BridgedEffect::setProgramName(char* name) { AudioEffectX::setProgramName(name); }
void BridgedEffect::getProgramName(char* name) { AudioEffectX::getProgramName(name); }
void BridgedEffect::getParameterLabel(int32 index, char* label) { AudioEffectX::getParameterLabel(index, label); }
void BridgedEffect::getParameterDisplay(int32 index, char* text) { AudioEffectX::getParameterDisplay(index, text); }
void BridgedEffect::getParameterName(int32 index, char* text) { AudioEffectX::getParameterName(index, text); }
bool BridgedEffect::getParameterProperties(int32 index, VstParameterProperties* p) {
    return AudioEffectX::getParameterProperties(index, p);
}
bool BridgedEffect::getProgramNameIndexed(int32 category, int32 index, char* text) {
    return AudioEffectX::getProgramNameIndexed(category, index, text);
}
bool BridgedEffect::beginSetProgram() { return AudioEffectX::beginSetProgram(); }
bool BridgedEffect::endSetProgram() { return AudioEffectX::endSetProgram(); }
int32 BridgedEffect::beginLoadBank(VstPatchChunkInfo* info) { return AudioEffectX::beginLoadBank(info); }
int32 BridgedEffect::beginLoadProgram(VstPatchChunkInfo* info) { return AudioEffectX::beginLoadProgram(info); }
bool BridgedEffect::getInputProperties(int32 index, VstPinProperties* p) {
    return AudioEffectX::getInputProperties(index, p);
}
bool BridgedEffect::getOutputProperties(int32 index, VstPinProperties* p) {
    return AudioEffectX::getOutputProperties(index, p);
}
bool BridgedEffect::setBypass(bool onOff) { return AudioEffectX::setBypass(onOff); }
bool BridgedEffect::setPanLaw(int32 type, float value) { return AudioEffectX::setPanLaw(type, value); }
bool BridgedEffect::setProcessPrecision(int32 precision) { return AudioEffectX::setProcessPrecision(precision); }
int32 BridgedEffect::getNumMidiInputChannels() { return AudioEffectX::getNumMidiInputChannels(); }
int32 BridgedEffect::getNumMidiOutputChannels() { return AudioEffectX::getNumMidiOutputChannels(); }
int32 BridgedEffect::getAutomationState() { return 0; }
int32 BridgedEffect::getGetTailSize() { return AudioEffectX::getGetTailSize(); }
bool BridgedEffect::getEffectName(char* name) { return AudioEffectX::getEffectName(name); }
bool BridgedEffect::getVendorString(char* text) { return AudioEffectX::getVendorString(text); }
bool BridgedEffect::getProductString(char* text) { return AudioEffectX::getProductString(text); }
int32 BridgedEffect::getVendorVersion() { return AudioEffectX::getVendorVersion(); }
int32 BridgedEffect::canDo(char* text) { return AudioEffectX::canDo(text); }
VstPlugCategory BridgedEffect::getPlugCategory() { return AudioEffectX::getPlugCategory(); }
int32 BridgedEffect::getMidiProgramName(int32 channel, MidiProgramName* name) {
    return AudioEffectX::getMidiProgramName(channel, name);
}
int32 BridgedEffect::getCurrentMidiProgram(int32 channel, MidiProgramName* current) {
    return AudioEffectX::getCurrentMidiProgram(channel, current);
}
int32 BridgedEffect::getMidiProgramCategory(int32 channel, MidiProgramCategory* category) {
    return AudioEffectX::getMidiProgramCategory(channel, category);
}
bool BridgedEffect::getMidiKeyName(int32 channel, MidiKeyName* keyName) {
    return AudioEffectX::getMidiKeyName(channel, keyName);
}
int32 BridgedEffect::getNextShellPlugin(char* name) { return AudioEffectX::getNextShellPlugin(name); }
