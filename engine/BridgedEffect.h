// The forwarding plug-in the host sees: an AudioEffectX whose calls travel
// through the link's shared block to the tarrow, where the bridged plug-in runs.
//
// Construction is the whole start-up of a link (names, settings, the tarrow,
// the handshake); an effect whose start-up failed has AEffect magic 0 and
// forwards nothing. It is destroyed through effClose like any plug-in object.
//
// The effect composes the parts that do the work, each in files of its own:
//   EffectLink       the link and its threads: named objects, the tarrow
//                    process, host-callback thread, heartbeat, hang watch
//   ForwardedCalls   the call frames: the dispatcher and parameter callers,
//                    and the host's calls that are forwarded as they are
//   AudioPath        audio blocks handed over, MIDI, late blocks
//   StateTransfers   chunks and speaker arrangements
//   HostCallbacks    the host's information for the tarrow, the host
//                    callbacks the tarrow forwards, automation, set-time
//   EditorSide       the editor's side (engine/gui/ holds the editor)
//   LinkDoor, LinkRestart   RESTART_AFTER_CRASH: the door of the link and
//                    what a restart restores
// and keeps for itself the routing of the dispatcher's opcodes
// (BridgedEffectDispatch.cpp), the start-up and end (BridgedEffect.cpp) and
// the putting together of a new link after a crash (BridgedEffectRestart.cpp).
#pragma once

#include "AudioEffectX.h"
#include "AudioPath.h"
#include "EditorSide.h"
#include "EffectLink.h"
#include "ForwardedCalls.h"
#include "HostCallbacks.h"
#include "LinkDoor.h"
#include "LinkRestart.h"
#include "StateTransfers.h"
#include "TarrowRestartThread.h"

#include <memory>
#include <mutex>
#include <string>

class BridgedEffect : public vst::AudioEffectX,
                      private HostCallbacks::EffectFields,
                      private TarrowRestartThread::Effect {
public:
    // [main-thread] (the host's thread that called the entry)
    explicit BridgedEffect(vst::audioMasterCallback host);
    ~BridgedEffect() override;

    // --- BridgedEffectDispatch.cpp: [any-thread] -------------------------------
    vst::VstIntPtr dispatcher(vst::int32 opcode, vst::int32 index, vst::VstIntPtr value, void* ptr,
                              float opt) override;
    void open() override;
    void setSampleRate(float sampleRate) override;
    void setBlockSize(vst::int32 blockSize) override;
    void setParameter(vst::int32 index, float value) override;
    float getParameter(vst::int32 index) override;
    bool setProcessPrecision(vst::int32 precision) override;
    vst::int32 getAutomationState() override;
    // Forwarded as they are (ForwardedCalls).
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(vst::int32 index, char* label) override;
    void getParameterDisplay(vst::int32 index, char* text) override;
    void getParameterName(vst::int32 index, char* text) override;
    bool getParameterProperties(vst::int32 index, vst::VstParameterProperties* p) override;
    bool getProgramNameIndexed(vst::int32 category, vst::int32 index, char* text) override;
    bool beginSetProgram() override;
    bool endSetProgram() override;
    vst::int32 beginLoadBank(vst::VstPatchChunkInfo* info) override;
    vst::int32 beginLoadProgram(vst::VstPatchChunkInfo* info) override;
    bool getInputProperties(vst::int32 index, vst::VstPinProperties* properties) override;
    bool getOutputProperties(vst::int32 index, vst::VstPinProperties* properties) override;
    bool setBypass(bool onOff) override;
    bool setPanLaw(vst::int32 type, float value) override;
    vst::int32 getNumMidiInputChannels() override;
    vst::int32 getNumMidiOutputChannels() override;
    vst::int32 getGetTailSize() override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst::int32 getVendorVersion() override;
    vst::int32 canDo(char* text) override;
    vst::VstPlugCategory getPlugCategory() override;
    vst::int32 getMidiProgramName(vst::int32 channel, vst::MidiProgramName* name) override;
    vst::int32 getCurrentMidiProgram(vst::int32 channel, vst::MidiProgramName* current) override;
    vst::int32 getMidiProgramCategory(vst::int32 channel, vst::MidiProgramCategory* category) override;
    bool getMidiKeyName(vst::int32 channel, vst::MidiKeyName* keyName) override;
    vst::int32 getNextShellPlugin(char* name) override;

    // --- BridgedEffect.cpp: [main-thread] ---------------------------------------
    void close() override;

    // --- AudioPath: [audio-thread] ---------------------------------------------
    void processReplacing(float** inputs, float** outputs, vst::int32 frames) override;
    void processDoubleReplacing(double** inputs, double** outputs, vst::int32 frames) override;
    void process(float** inputs, float** outputs, vst::int32 frames) override;
    vst::VstIntPtr processEvents(vst::VstEvents* events) override;

    // --- StateTransfers: [any-thread] --------------------------------------------
    vst::int32 getChunk(void** data, bool isPreset) override;
    vst::int32 setChunk(void* data, vst::int32 byteSize, bool isPreset) override;
    bool setSpeakerArrangement(vst::VstSpeakerArrangement* input, vst::VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(vst::VstSpeakerArrangement** input, vst::VstSpeakerArrangement** output) override;

    // --- HostCallbacks: [any-thread] Delivers the automation the tarrow queued.
    void drainAutomationQueue() { hostCallbacks_.drainAutomationQueue(); }

private:
    // The forwarding behind dispatcher(), also what a restart calls to restore.
    vst::VstIntPtr forward(vst::int32 opcode, vst::int32 index, vst::VstIntPtr value, void* ptr, float opt);
    // The plug-in's properties, published by its tarrow, reach the AEffect.
    void takePluginProperties();
    // effClose: deletes the effect, at once or, when a forwarded host callback
    // is inside the host right now, on a thread of its own once that call has
    // returned (the host may be holding its answer until effClose returns).
    void retire();
    // BridgedEffectDispatch.cpp: keeps the AEffect equal to the block's mirror,
    // but for the channel counts: those change only through tellHostOfIoChange.
    // With tellIoChange, an audioMasterIOChanged the plug-in made reaches the
    // host on this thread; never from a call that hosts make on their audio
    // thread (it waits for the next other call, effEditIdle included).
    // [any-thread], [HostCallbackThread]
    void refreshEffectFields(bool tellIoChange = true) override;
    // The plug-in's channel counts (and the rest of the mirror) reach the
    // AEffect and the host is told (audioMasterIOChanged). A host that takes
    // the change has the new counts from now on; one that refuses keeps the
    // old ones, and the AEffect shows them again. True when the host took it.
    bool tellHostOfIoChange() override;
    // BridgedEffectRestart.cpp: [TarrowRestartThread] When the tarrow's
    // process has ended: restarts the link (at most 3 times in 60 s). False
    // once no restart will follow (the limit was reached, or the effect is
    // closing): the thread ends.
    bool restartIfEnded() override;
    // The link's pieces made again on a new link, and the restore of the
    // record into the new plug-in; false when the new link did not start.
    // what: the log's list of what was restored.
    bool relink(std::string* what);
    void restore(const RestoreRecord::Snapshot& state, std::string* what);

    // The parts, in the order they are made (each is given the ones before it).
    LinkDoor door_;
    LinkRestart restart_;
    EffectLink link_;
    ForwardedCalls frames_;
    HostCallbacks hostCallbacks_;
    AudioPath audio_;
    StateTransfers transfers_;
    EditorSide editor_;
    // Short names for the parts' state that the dispatcher's routing reads:
    // the EffectLink's block, the call frames' lock and dispatcher.
    const kx::PluginBlockView& block_;
    std::recursive_mutex& dispatchLock_;
    const std::unique_ptr<kx::DispatcherCaller>& dispatcherCall_;
};
