// The VST 2.x extension of AudioEffect: the opcodes added after 1.0 and the
// calls a plug-in makes to its host.
#pragma once

#include "AudioEffect.h"

namespace vst {

// Adds the 2.x opcodes as virtual hooks whose defaults give the host an empty, 0 or false answer,
// plus the host-call wrappers defined in AudioEffect.cpp.
class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, int32 numPrograms, int32 numParams);

    VstIntPtr dispatcher(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt) override;

    // The return value is passed to the host unchanged as the effProcessEvents answer.
    virtual VstIntPtr processEvents(VstEvents* /*events*/) { return 0; }
    // With this default every parameter answers 1 to effCanBeAutomated.
    virtual bool canParameterBeAutomated(int32 /*index*/) { return true; }
    virtual bool string2parameter(int32 /*index*/, char* /*text*/) { return false; }
    virtual int32 getNumCategories() { return 1; }
    virtual bool getProgramNameIndexed(int32 /*category*/, int32 /*index*/, char* /*text*/) {
        return false;
    }
    virtual bool copyProgram(int32 /*destination*/) { return false; }
    virtual bool getInputProperties(int32 /*index*/, VstPinProperties* /*properties*/) {
        return false;
    }
    virtual bool getOutputProperties(int32 /*index*/, VstPinProperties* /*properties*/) {
        return false;
    }
    virtual VstPlugCategory getPlugCategory();
    virtual bool processVariableIo(void* /*varIo*/) { return false; }
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* /*input*/,
                                       VstSpeakerArrangement* /*output*/) {
        return false;
    }
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** /*input*/,
                                       VstSpeakerArrangement** /*output*/) {
        return false;
    }
    // Writes both cached fields directly without calling setBlockSize or setSampleRate. Overrides
    // of those two therefore do not see values that arrive through effSetBlockSizeAndSampleRate.
    virtual void setBlockSizeAndSampleRate(int32 blockSize, float sampleRate) {
        blockSize_ = blockSize;
        sampleRate_ = sampleRate;
    }
    virtual bool setBypass(bool /*onOff*/) { return false; }
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual int32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(int32 /*index*/, VstIntPtr /*value*/, void* /*ptr*/,
                                     float /*opt*/) {
        return 0;
    }
    // 1 yes, -1 no, 0 don't know.
    virtual int32 canDo(char* /*text*/) { return 0; }
    // Its result is the effGetTailSize answer, 0 unless overridden.
    virtual int32 getGetTailSize() { return 0; }
    virtual int32 fxIdle() { return 0; }
    virtual bool getParameterProperties(int32 /*index*/, VstParameterProperties* /*p*/) {
        return false;
    }
    virtual int32 keysRequired() { return 0; }
    // Answers kVstVersion, 2400, unless overridden.
    virtual int32 getVstVersion() { return kVstVersion; }
    virtual int32 getMidiProgramName(int32 /*channel*/, MidiProgramName* /*name*/) { return 0; }
    virtual int32 getCurrentMidiProgram(int32 /*channel*/, MidiProgramName* /*current*/) {
        // -1 is the default answer for effGetCurrentMidiProgram, while the other MIDI program
        // queries default to 0.
        return -1;
    }
    virtual int32 getMidiProgramCategory(int32 /*channel*/, MidiProgramCategory* /*c*/) {
        return 0;
    }
    virtual bool hasMidiProgramsChanged(int32 /*channel*/) { return false; }
    virtual bool getMidiKeyName(int32 /*channel*/, MidiKeyName* /*keyName*/) { return false; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    // The returned int32 goes back to the host as the effShellGetNextPlugin answer.
    virtual int32 getNextShellPlugin(char* /*name*/) { return 0; }
    virtual int32 startProcess() { return 0; }
    virtual int32 stopProcess() { return 0; }
    // The default echoes the value, so the host gets back the same number it sent.
    virtual int32 setTotalSampleToProcess(int32 value) { return value; }
    virtual bool setPanLaw(int32 /*type*/, float /*value*/) { return false; }
    virtual int32 beginLoadBank(VstPatchChunkInfo* /*info*/) { return 0; }
    virtual int32 beginLoadProgram(VstPatchChunkInfo* /*info*/) { return 0; }
    virtual bool setProcessPrecision(int32 /*precision*/) { return false; }
    virtual int32 getNumMidiInputChannels() { return 0; }
    virtual int32 getNumMidiOutputChannels() { return 0; }

    // Calls to the host.
    VstTimeInfo* getTimeInfo(int32 filter);
    // True only when the host answers exactly 1.
    bool sendVstEventsToHost(VstEvents* events);
    bool ioChanged();
    bool updateDisplay();
    bool sizeWindow(int32 width, int32 height);
    bool beginEdit(int32 index);
    bool endEdit(int32 index);
    // The filter is sent to the host in the value argument and is 1 unless given.
    void wantEvents(int32 filter = 1);
    bool needIdle();
    // The host writes into text. The caller must supply the buffer, which is emptied first.
    bool getHostVendorString(char* text);
    bool getHostProductString(char* text);
    int32 getHostVendorVersion();
    int32 canHostDo(char* text);
    int32 getCurrentProcessLevel();
    // Unlike the other host wrappers this one is virtual, so a subclass can answer without asking
    // the host.
    virtual int32 getAutomationState();
    int32 getInputLatency();
    int32 getOutputLatency();
    double updateSampleRate();
    int32 updateBlockSize();
};

}  // namespace vst
