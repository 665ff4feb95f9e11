/*
 * Implements AudioEffect and AudioEffectX on both sides of the host boundary. The constructor
 * fills the embedded AEffect with free trampoline functions and stores this in its object field,
 * so fromAEffect turns each host call through the struct back into the C++ object and then into a
 * virtual call. AudioEffectX::dispatcher handles the 2.x opcodes first and hands every other
 * opcode to AudioEffect::dispatcher. Editor opcodes from both go through dispatchEditor to the
 * owned AEffEditor. Calls toward the host all pass through callHost with &cEffect_. Because
 * effClose deletes the object, it must be the last call the host makes on that AEffect.
 */
#include "AudioEffect.h"

#include "AudioEffectX.h"

#include <cstring>

namespace vst {

namespace {

// The host only holds plain function pointers that take an AEffect*, so each trampoline recovers
// the object from e->object and forwards its arguments unchanged. The virtual call then reaches
// the most derived override, such as AudioEffectX::dispatcher.
VstIntPtr VSTCALLBACK dispatchEffectClass(AEffect* e, int32 opcode, int32 index, VstIntPtr value,
                                          void* ptr, float opt) {
    return AudioEffect::fromAEffect(e)->dispatcher(opcode, index, value, ptr, opt);
}

void VSTCALLBACK processClass(AEffect* e, float** inputs, float** outputs, int32 frames) {
    AudioEffect::fromAEffect(e)->process(inputs, outputs, frames);
}

void VSTCALLBACK processClassReplacing(AEffect* e, float** inputs, float** outputs, int32 frames) {
    AudioEffect::fromAEffect(e)->processReplacing(inputs, outputs, frames);
}

void VSTCALLBACK processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs,
                                             int32 frames) {
    AudioEffect::fromAEffect(e)->processDoubleReplacing(inputs, outputs, frames);
}

void VSTCALLBACK setParameterClass(AEffect* e, int32 index, float value) {
    AudioEffect::fromAEffect(e)->setParameter(index, value);
}

float VSTCALLBACK getParameterClass(AEffect* e, int32 index) {
    return AudioEffect::fromAEffect(e)->getParameter(index);
}

}  // namespace

// memset first zeroes every AEffect field, flags, initialDelay, user and future included, so only
// the fields set below differ from zero. Setting object to this is what the trampolines depend on,
// and since cEffect_ is a member its address stays valid for the object's whole life. One input
// and two outputs are defaults that setNumInputs and setNumOutputs change before the host reads
// them.
AudioEffect::AudioEffect(audioMasterCallback audioMaster, int32 numPrograms, int32 numParams)
    : audioMaster_(audioMaster), numPrograms_(numPrograms), numParams_(numParams) {
    std::memset(&cEffect_, 0, sizeof(cEffect_));
    cEffect_.magic = kEffectMagic;
    cEffect_.dispatcher = dispatchEffectClass;
    cEffect_.process = processClass;
    cEffect_.setParameter = setParameterClass;
    cEffect_.getParameter = getParameterClass;
    cEffect_.numPrograms = numPrograms;
    cEffect_.numParams = numParams;
    cEffect_.numInputs = 1;
    cEffect_.numOutputs = 2;
    cEffect_.ioRatio = 1.0f;
    cEffect_.object = this;
    cEffect_.uniqueID = fourCC('N', 'o', 'E', 'f');
    cEffect_.version = 1;
    cEffect_.processReplacing = processClassReplacing;
    cEffect_.processDoubleReplacing = processClassDoubleReplacing;
}

// After setEditor the editor is owned here, so it is deleted with the effect.
AudioEffect::~AudioEffect() { delete editor_; }

AudioEffect* AudioEffect::fromAEffect(AEffect* effect) {
    return static_cast<AudioEffect*>(effect->object);
}

// Deleting only when the pointer differs keeps a repeated setEditor(getEditor()) from freeing the
// editor it keeps. Passing nullptr deletes the current editor and clears effFlagsHasEditor.
void AudioEffect::setEditor(AEffEditor* editor) {
    if (editor != editor_) delete editor_;
    editor_ = editor;
    setFlag(effFlagsHasEditor, editor != nullptr);
}

// Sets or clears the given bits and leaves the rest. Example: flags 16 with
// setFlag(effFlagsHasEditor, true) gives 17, and setFlag(effFlagsHasEditor, false) returns it to
// 16.
void AudioEffect::setFlag(int32 flag, bool state) {
    if (state)
        cEffect_.flags |= flag;
    else
        cEffect_.flags &= ~flag;
}

// Without a host callback every request answers 0, which each wrapper below then treats like the
// host's own 0 answer.
VstIntPtr AudioEffect::callHost(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt) {
    return audioMaster_ ? audioMaster_(&cEffect_, opcode, index, value, ptr, opt) : 0;
}

// A 0 answer, from the host or from a missing callback, is reported as version 1.
int32 AudioEffect::getMasterVersion() {
    const VstIntPtr version = callHost(audioMasterVersion);
    return version ? static_cast<int32>(version) : 1;
}

int32 AudioEffect::getCurrentUniqueId() {
    return static_cast<int32>(callHost(audioMasterCurrentId));
}

void AudioEffect::masterIdle() { callHost(audioMasterIdle); }

// The local value is set before the host is told, so it is already in place while
// audioMasterAutomate runs; the value travels in opt.
void AudioEffect::setParameterAutomated(int32 index, float value) {
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

// Without an editor every editor opcode answers 0, and boolean results reach the host as 1 or 0.
VstIntPtr AudioEffect::dispatchEditor(int32 opcode, int32 index, VstIntPtr value, void* ptr,
                                      float opt) {
    if (!editor_) return 0;
    switch (opcode) {
        case effEditGetRect:
            return editor_->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
        case effEditOpen:
            return editor_->open(ptr) ? 1 : 0;
        case effEditClose:
            editor_->close();
            return 0;
        case effEditIdle:
            editor_->idle();
            return 0;
        case effEditKeyDown:
        case effEditKeyUp: {
            // The key opcodes carry the key in three arguments: index is the character, value the
            // virtual key and opt the modifier bits. The float modifier is truncated to int32
            // before the byte cast, so opt 3.0f gives modifier 3.
            VstKeyCode key{};
            key.character = index;
            key.virt = static_cast<unsigned char>(value);
            key.modifier = static_cast<unsigned char>(static_cast<int32>(opt));
            return (opcode == effEditKeyDown ? editor_->onKeyDown(key) : editor_->onKeyUp(key)) ? 1
                                                                                                : 0;
        }
        case effSetEditKnobMode:
            return editor_->setKnobMode(value) ? 1 : 0;
        default:
            return 0;
    }
}

VstIntPtr AudioEffect::dispatcher(int32 opcode, int32 index, VstIntPtr value, void* ptr,
                                  float opt) {
    switch (opcode) {
        case effOpen:
            open();
            return 0;
        case effClose:
            close();
            // This frees the object and the cEffect_ inside it. The return uses a literal, so no
            // member is read after the delete, and the host must drop its AEffect pointer.
            delete this;
            return 1;
        case effSetProgram:
            // Only program numbers below numPrograms_ reach setProgram; any other value is ignored
            // and still answers 0.
            if (value < numPrograms_) setProgram(static_cast<int32>(value));
            return 0;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            setProgramName(static_cast<char*>(ptr));
            return 0;
        case effGetProgramName:
            getProgramName(static_cast<char*>(ptr));
            return 0;
        case effGetParamLabel:
            getParameterLabel(index, static_cast<char*>(ptr));
            return 0;
        case effGetParamDisplay:
            getParameterDisplay(index, static_cast<char*>(ptr));
            return 0;
        case effGetParamName:
            getParameterName(index, static_cast<char*>(ptr));
            return 0;
        case effSetSampleRate:
            setSampleRate(opt);
            return 0;
        case effSetBlockSize:
            setBlockSize(static_cast<int32>(value));
            return 0;
        case effMainsChanged:
            if (value)
                resume();
            else
                suspend();
            return 0;
        // Only the four 1.0 editor opcodes are routed here. The key and knob-mode opcodes are
        // routed by AudioEffectX::dispatcher, so a class deriving straight from AudioEffect
        // answers 0 to them.
        case effEditGetRect:
        case effEditOpen:
        case effEditClose:
        case effEditIdle:
            return dispatchEditor(opcode, index, value, ptr, opt);
        case effIdentify:
            return fourCC('N', 'v', 'E', 'f');
        // A nonzero index passes isPreset true to the chunk calls and zero passes false. The int32
        // result of getChunk or setChunk goes back to the host unchanged, and the defaults give 0.
        case effGetChunk:
            return getChunk(static_cast<void**>(ptr), index != 0);
        case effSetChunk:
            return setChunk(ptr, static_cast<int32>(value), index != 0);
        default:
            // effGetVu, effEditDraw, effEditMouse, effEditKey, effEditTop, effEditSleep
            // and every opcode this class does not know.
            return 0;
    }
}

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, int32 numPrograms, int32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams) {}

// Each case returns. The default hands every other opcode, all 1.0 opcodes included, to
// AudioEffect::dispatcher, so an override of this method must do the same to keep them working.
VstIntPtr AudioEffectX::dispatcher(int32 opcode, int32 index, VstIntPtr value, void* ptr,
                                   float opt) {
    switch (opcode) {
        case effProcessEvents:
            return processEvents(static_cast<VstEvents*>(ptr));
        case effCanBeAutomated:
            return canParameterBeAutomated(index) ? 1 : 0;
        case effString2Parameter:
            return string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
        case effGetNumProgramCategories:
            return getNumCategories();
        case effGetProgramNameIndexed:
            return getProgramNameIndexed(static_cast<int32>(value), index, static_cast<char*>(ptr))
                       ? 1
                       : 0;
        case effCopyProgram:
            return copyProgram(index) ? 1 : 0;
        // Connection notices are accepted with 1 and reach no virtual method.
        case effConnectInput:
        case effConnectOutput:
            return 1;
        case effGetInputProperties:
            return getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
        case effGetOutputProperties:
            return getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
        case effGetPlugCategory:
            return getPlugCategory();
        case effProcessVarIo:
            return processVariableIo(ptr) ? 1 : 0;
        // The input arrangement arrives in value as an integer and is turned back into a pointer,
        // which relies on VstIntPtr being pointer sized as VstAbi.h asserts. The output
        // arrangement arrives in ptr.
        case effSetSpeakerArrangement:
            return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                         static_cast<VstSpeakerArrangement*>(ptr))
                       ? 1
                       : 0;
        case effSetBlockSizeAndSampleRate:
            setBlockSizeAndSampleRate(static_cast<int32>(value), opt);
            return 1;
        case effSetBypass:
            return setBypass(value != 0) ? 1 : 0;
        case effGetEffectName:
            return getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetVendorString:
            return getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetProductString:
            return getProductString(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetVendorVersion:
            return getVendorVersion();
        case effVendorSpecific:
            return vendorSpecific(index, value, ptr, opt);
        case effCanDo:
            return canDo(static_cast<char*>(ptr));
        case effGetTailSize:
            return getGetTailSize();
        case effIdle:
            return fxIdle();
        case effGetParameterProperties:
            return getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
        case effKeysRequired:
            return keysRequired();
        case effGetVstVersion:
            return getVstVersion();
        case effEditKeyDown:
        case effEditKeyUp:
        case effSetEditKnobMode:
            return dispatchEditor(opcode, index, value, ptr, opt);
        case effGetMidiProgramName:
            return getMidiProgramName(index, static_cast<MidiProgramName*>(ptr));
        case effGetCurrentMidiProgram:
            return getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr));
        case effGetMidiProgramCategory:
            return getMidiProgramCategory(index, static_cast<MidiProgramCategory*>(ptr));
        case effHasMidiProgramsChanged:
            return hasMidiProgramsChanged(index) ? 1 : 0;
        case effGetMidiKeyName:
            return getMidiKeyName(index, static_cast<MidiKeyName*>(ptr)) ? 1 : 0;
        case effBeginSetProgram:
            return beginSetProgram() ? 1 : 0;
        case effEndSetProgram:
            return endSetProgram() ? 1 : 0;
        // Uses the same packing as effSetSpeakerArrangement, but with pointers to pointers, so the
        // override can write arrangement pointers back for the host.
        case effGetSpeakerArrangement:
            return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                         static_cast<VstSpeakerArrangement**>(ptr))
                       ? 1
                       : 0;
        case effShellGetNextPlugin:
            return getNextShellPlugin(static_cast<char*>(ptr));
        case effStartProcess:
            return startProcess();
        case effStopProcess:
            return stopProcess();
        case effSetTotalSampleToProcess:
            return setTotalSampleToProcess(static_cast<int32>(value));
        case effSetPanLaw:
            return setPanLaw(static_cast<int32>(value), opt) ? 1 : 0;
        case effBeginLoadBank:
            return beginLoadBank(static_cast<VstPatchChunkInfo*>(ptr));
        case effBeginLoadProgram:
            return beginLoadProgram(static_cast<VstPatchChunkInfo*>(ptr));
        case effSetProcessPrecision:
            return setProcessPrecision(static_cast<int32>(value)) ? 1 : 0;
        case effGetNumMidiInputChannels:
            return getNumMidiInputChannels();
        case effGetNumMidiOutputChannels:
            return getNumMidiOutputChannels();
        default:
            // effGetCurrentPosition, effGetDestinationBuffer, the offline opcodes,
            // effGetErrorText, effGetIcon, effSetViewPosition answer 0 there.
            return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

// The answer comes from the flags: after isSynth() it is kPlugCategSynth (2), otherwise
// kPlugCategUnknown (0). Other categories need an override.
VstPlugCategory AudioEffectX::getPlugCategory() {
    return (cEffect_.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

// The host's integer answer is reused as a pointer, so a 0 answer, or no host callback, gives
// nullptr. The filter travels in value.
VstTimeInfo* AudioEffectX::getTimeInfo(int32 filter) {
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

// Only an answer of exactly 1 counts as success; any other nonzero answer returns false.
bool AudioEffectX::sendVstEventsToHost(VstEvents* events) {
    return callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

bool AudioEffectX::ioChanged() { return callHost(audioMasterIOChanged) != 0; }

bool AudioEffectX::updateDisplay() { return callHost(audioMasterUpdateDisplay) != 0; }

bool AudioEffectX::sizeWindow(int32 width, int32 height) {
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::beginEdit(int32 index) { return callHost(audioMasterBeginEdit, index) != 0; }

bool AudioEffectX::endEdit(int32 index) { return callHost(audioMasterEndEdit, index) != 0; }

void AudioEffectX::wantEvents(int32 filter) { callHost(audioMasterWantMidi, 0, filter); }

bool AudioEffectX::needIdle() { return callHost(audioMasterNeedIdle) != 0; }

// The caller supplies the buffer. It is emptied first, so the caller gets an empty string when the
// host writes nothing.
bool AudioEffectX::getHostVendorString(char* text) {
    *text = 0;
    return callHost(audioMasterGetVendorString, 0, 0, text) != 0;
}

bool AudioEffectX::getHostProductString(char* text) {
    *text = 0;
    return callHost(audioMasterGetProductString, 0, 0, text) != 0;
}

int32 AudioEffectX::getHostVendorVersion() {
    return static_cast<int32>(callHost(audioMasterGetVendorVersion));
}

int32 AudioEffectX::canHostDo(char* text) {
    return static_cast<int32>(callHost(audioMasterCanDo, 0, 0, text));
}

int32 AudioEffectX::getCurrentProcessLevel() {
    return static_cast<int32>(callHost(audioMasterGetCurrentProcessLevel));
}

int32 AudioEffectX::getAutomationState() {
    return static_cast<int32>(callHost(audioMasterGetAutomationState));
}

int32 AudioEffectX::getInputLatency() {
    return static_cast<int32>(callHost(audioMasterGetInputLatency));
}

int32 AudioEffectX::getOutputLatency() {
    return static_cast<int32>(callHost(audioMasterGetOutputLatency));
}

// Only a positive answer replaces the cached rate, so 0 or a negative answer keeps the last value,
// 44100 by default. Example: an answer of 48000 stores 48000.0f and returns 48000.0. The answer is
// an integer, so a fractional host rate cannot arrive this way.
double AudioEffectX::updateSampleRate() {
    const VstIntPtr rate = callHost(audioMasterGetSampleRate);
    if (rate > 0) sampleRate_ = static_cast<float>(rate);
    return sampleRate_;
}

// Follows the same rule as updateSampleRate: a positive answer replaces blockSize_, otherwise the
// last value, 1024 by default, is kept.
int32 AudioEffectX::updateBlockSize() {
    const VstIntPtr size = callHost(audioMasterGetBlockSize);
    if (size > 0) blockSize_ = static_cast<int32>(size);
    return blockSize_;
}

}  // namespace vst
