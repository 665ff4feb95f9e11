// Base class of a VST 2.4 plug-in: owns the AEffect handed to the host and
// routes each dispatcher opcode to a virtual method. AudioEffectX adds the
// 2.x opcodes and the calls back to the host.
#pragma once

#include "AEffEditor.h"
#include "VstAbi.h"

namespace vst {

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, int32 numPrograms, int32 numParams);
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // The object behind an AEffect built by this class.
    static AudioEffect* fromAEffect(AEffect* effect);

    // [any-thread] Entry of the host's dispatcher calls. effClose deletes the object.
    virtual VstIntPtr dispatcher(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt);

    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float sampleRate) { sampleRate_ = sampleRate; }
    virtual void setBlockSize(int32 blockSize) { blockSize_ = blockSize; }

    // [audio-thread]
    virtual void processReplacing(float** inputs, float** outputs, int32 sampleFrames) = 0;
    virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/,
                                        int32 /*sampleFrames*/) {}
    // The deprecated accumulating call: adds to the outputs.
    virtual void process(float** /*inputs*/, float** /*outputs*/, int32 /*sampleFrames*/) {}

    virtual void setParameter(int32 /*index*/, float /*value*/) {}
    virtual float getParameter(int32 /*index*/) { return 0.0f; }
    virtual void setProgram(int32 program) { curProgram_ = program; }
    virtual int32 getProgram() { return curProgram_; }
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* name) { *name = 0; }
    virtual void getParameterLabel(int32 /*index*/, char* label) { *label = 0; }
    virtual void getParameterDisplay(int32 /*index*/, char* text) { *text = 0; }
    virtual void getParameterName(int32 /*index*/, char* text) { *text = 0; }
    virtual int32 getChunk(void** /*data*/, bool /*isPreset*/) { return 0; }
    virtual int32 setChunk(void* /*data*/, int32 /*byteSize*/, bool /*isPreset*/) { return 0; }

    AEffect* getAeffect() { return &cEffect_; }
    AEffEditor* getEditor() const { return editor_; }
    // Takes ownership of the editor and sets effFlagsHasEditor.
    void setEditor(AEffEditor* editor);

    float getSampleRate() const { return sampleRate_; }
    int32 getBlockSize() const { return blockSize_; }

    void setUniqueID(int32 id) { cEffect_.uniqueID = id; }
    void setNumInputs(int32 n) { cEffect_.numInputs = n; }
    void setNumOutputs(int32 n) { cEffect_.numOutputs = n; }
    void setInitialDelay(int32 delay) { cEffect_.initialDelay = delay; }
    void setVersion(int32 version) { cEffect_.version = version; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }

    // Calls to the host.
    VstIntPtr callHost(int32 opcode, int32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    int32 getMasterVersion();
    int32 getCurrentUniqueId();
    void masterIdle();
    // Sets the parameter and tells the host (audioMasterAutomate).
    virtual void setParameterAutomated(int32 index, float value);

protected:
    void setFlag(int32 flag, bool state);

    audioMasterCallback audioMaster_;
    AEffEditor* editor_ = nullptr;
    float sampleRate_ = 44100.0f;
    int32 blockSize_ = 1024;
    int32 numPrograms_;
    int32 numParams_;
    int32 curProgram_ = 0;
    AEffect cEffect_;

    // Routes an editor opcode to the editor, 0 without one.
    VstIntPtr dispatchEditor(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt);
};

}  // namespace vst
