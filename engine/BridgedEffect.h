// The forwarding plug-in the host sees: an AudioEffectX whose calls travel
// through the link's shared block to the tarrow, where the bridged plug-in runs.
//
// Construction is the whole start-up of a link (names, settings, the tarrow,
// the handshake); an effect whose start-up failed has AEffect magic 0 and
// forwards nothing. It is destroyed through effClose like any plug-in object.
//
// The implementation is split by concern:
//   BridgedEffect.cpp           construction, close, destruction
//   BridgedEffectDispatch.cpp   the dispatcher and the forwarded opcodes
//   BridgedEffectAudio.cpp      audio blocks and MIDI
//   BridgedEffectChunks.cpp     chunks and speaker arrangements
//   BridgedEffectHost.cpp       the host's answers kept in the block, automation
//   BridgedEffectRestart.cpp    RESTART_AFTER_CRASH: a new tarrow for an ended one
#pragma once

#include "AudioEffectX.h"
#include "PluginBlock.h"
#include "CallFrames.h"
#include "LateBlockLog.h"
#include "LinkHandshake.h"
#include "RestoreRecord.h"
#include "SettingsFile.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class HostCallbackThread;
class MyEditor;
class TarrowRestartThread;
class TarrowWatchdogThread;

class BridgedEffect : public vst::AudioEffectX {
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
    bool setProcessPrecision(vst::int32 precision) override;
    vst::int32 getNumMidiInputChannels() override;
    vst::int32 getNumMidiOutputChannels() override;
    vst::int32 getAutomationState() override;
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

    // --- BridgedEffect.cpp -----------------------------------------------------
    void close() override;

    // --- BridgedEffectAudio.cpp: [audio-thread] ---------------------------------
    void processReplacing(float** inputs, float** outputs, vst::int32 frames) override;
    void processDoubleReplacing(double** inputs, double** outputs, vst::int32 frames) override;
    void process(float** inputs, float** outputs, vst::int32 frames) override;
    vst::VstIntPtr processEvents(vst::VstEvents* events) override;

    // --- BridgedEffectChunks.cpp: [any-thread] ---------------------------------
    vst::int32 getChunk(void** data, bool isPreset) override;
    vst::int32 setChunk(void* data, vst::int32 byteSize, bool isPreset) override;
    bool setSpeakerArrangement(vst::VstSpeakerArrangement* input, vst::VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(vst::VstSpeakerArrangement** input, vst::VstSpeakerArrangement** output) override;

    // --- BridgedEffectHost.cpp: delivers the automation the tarrow queued. [any-thread]
    void drainAutomationQueue();
    // [HostCallbackThread] Serves the forwarded host callback whose opcode is in the block.
    void serveHostCallback();
    // Host-name rule: display updates from effEditIdle at most every 100 ms.
    bool throttlesDisplayUpdates() const;

    // [main-thread] (the host's GUI thread) Sends an editor opcode alone to the
    // tarrow under the dispatcher lock; whether the reply came (BridgedEffectDispatch.cpp).
    bool sendToTarrow(vst::int32 opcode, int timeoutMs);
    // The integrated mode's editor object, or null.
    MyEditor* myEditor() const;

    // [TarrowWatchdogThread] The heartbeat is lost (or the shared tarrow is
    // gone): the link is broken for that reason (a string literal), and
    // whoever waits for the tarrow (a call, the start-up) is woken.
    void tarrowLost(const char* reason);
    // A plug-in that does not answer (HANG_TIMEOUT). Never on an audio thread.
    // [any-thread] Asks the user whether to end it ("Kestrix" question box);
    // true for Yes.
    bool askToEndHung(vst::int32 opcode, int seconds);
    // [any-thread] Ends it: the process this engine launched is ended by
    // force, the link broken (its calls return at once, its audio is
    // bypassed) and "link broken: not responding in <opcode> for <seconds> s"
    // logged with the last calls. Once per link.
    void endHung(vst::int32 opcode, int seconds);
    // [TarrowWatchdogThread] With HANG_TIMEOUT set: ends a plug-in whose
    // tarrow reports its main thread in the plug-in for that long (in its
    // idle, or in a call the engine no longer waits for) while no call of
    // the engine waits for it. True when it did.
    bool endIfStuck();
    // The calls that crossed this link and why it broke.
    kx::CallRing& calls() { return calls_; }
    // Writes the break and the last calls to the user's log, once, when the
    // link has broken. Not on an audio thread. [any-thread]
    void reportBrokenLink();
    // Writes the late audio blocks' episodes recorded since the last time to
    // the user's log. Not on an audio thread. [any-thread]
    void reportLateBlocks();
    // [any-thread] The host has closed the effect: forwarded host callbacks
    // are answered without calling the host from now on.
    bool closing() const { return closing_.load(); }

    // --- BridgedEffectRestart.cpp --------------------------------------------
    // [TarrowRestartThread] When the tarrow's process has ended: restarts the
    // link (at most 3 times in 60 s). False once no restart will follow
    // (the limit was reached, or the effect is closing): the thread ends.
    bool restartIfEnded();

    // The bundle's files, formed from the engine library's own folder.
    const std::string& pluginPath() const { return pluginPath_; }
    const std::string& tarrowPath() const { return tarrowPath_; }
    const std::string& linkName() const { return link_.linkName(); }
    kx::PluginBlockView block() const { return block_; }
    kx::EngineLink& link() { return link_; }
    vst::audioMasterCallback host() const { return audioMaster_; }

private:
    // An entry of the host (or of the editor's windows) into the link: it is
    // admitted unless a restart is replacing the link right now; the restart
    // waits until no admitted entry is left (BridgedEffectRestart.cpp). On the
    // audio thread it costs two atomic operations and never waits.
    class Entry {
    public:
        explicit Entry(BridgedEffect& effect);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        explicit operator bool() const { return admitted_; }

    private:
        BridgedEffect& effect_;
        bool admitted_;
    };
    // The forwarding behind the entries, also what a restart calls to restore.
    vst::VstIntPtr forward(vst::int32 opcode, vst::int32 index, vst::VstIntPtr value, void* ptr, float opt);
    void forwardParameter(vst::int32 index, float value);
    template <typename T>
    void enterBlock(T** inputs, T** outputs, vst::int32 frames, std::int16_t kind);
    // BridgedEffectRestart.cpp: the link's pieces made again on a new link,
    // and the restore of the record into the new plug-in; false when the new
    // link did not start. what: the log's list of what was restored.
    bool relink(std::string* what);
    void restore(const RestoreRecord::Snapshot& state, std::string* what);
    // Whether the tarrow's process runs (a system call). [TarrowRestartThread]
    bool tarrowRuns() const;
    // [main-thread] effEditIdle: an editor open before a restart opens again.
    void reopenEditorAfterRestart();
    // Starts the restart thread when the settings ask for it (constructor).
    void startRestartThread();
    void stopRestartThread();

    // BridgedEffect.cpp
    // The callers and the host-callback thread of the link that link_ holds
    // now (the constructor, a restart).
    void makeCallers();
    // Joins the running tarrow of the link's share group, else launches one,
    // starts the heartbeat, and waits for the tarrow to attach and start the
    // plug-in. joined: whether it joined a running tarrow.
    kx::StartOutcome startTarrow(bool* joined);
    void takePluginProperties();
    // Stops the host-callback and watchdog threads (joined without limit).
    void stopThreads();
    // A start-up that failed gives up its threads and named objects at once.
    void releaseFailedLink();
    // effClose: deletes the effect, at once or, when a forwarded host callback
    // is inside the host right now, on a thread of its own once that call has
    // returned (the host may be holding its answer until effClose returns).
    void retire();
    // BridgedEffectHost.cpp: the host's answers and capabilities for the tarrow.
    void fillHostInformation();
    // BridgedEffectDispatch.cpp: keeps the AEffect equal to the block's mirror,
    // but for the channel counts: those change only through tellHostOfIoChange.
    // With tellIoChange, an audioMasterIOChanged the plug-in made reaches the
    // host on this thread; never from a call that hosts make on their audio
    // thread (it waits for the next other call, effEditIdle included).
    void refreshEffectFields(bool tellIoChange = true);
    // The plug-in's channel counts (and the rest of the mirror) reach the
    // AEffect and the host is told (audioMasterIOChanged). A host that takes
    // the change has the new counts from now on; one that refuses keeps the
    // old ones, and the AEffect shows them again. True when the host took it.
    bool tellHostOfIoChange();
    // BridgedEffectDispatch.cpp: one forwarded call at a time with its payload slots;
    // the engine's editor rectangle (effEditGetRect); the last display update (ms).
    std::recursive_mutex dispatchLock_;
    vst::ERect editorRect_{0, 0, 600, 800};
    std::atomic<std::int64_t> lastDisplayUpdateMs_{0};
    // BridgedEffectAudio.cpp: the audio state of a started link (constructor),
    // and the audio segments (re)mapped after a resume.
    void prepareAudio();
    void setUpAudio();
    // Records the channel counts of the AEffect as the ones the host knows
    // (at start-up, and when the host took an I/O change): the only channels
    // of the host's arrays that audio ever reads or writes.
    void noteHostChannels();
    template <typename T>
    void processBlock(T** inputs, T** outputs, vst::int32 frames, std::int16_t kind);
    // PERFORMANCE_MODE 2: hands the block over and returns without waiting.
    template <typename T>
    void processBlockNeverWaiting(T** inputs, T** outputs, vst::int32 frames, std::int16_t kind);
    template <typename T>
    void bypass(T** inputs, T** outputs, vst::int32 frames, bool accumulate);
    // [audio-thread] With the turn held: whether the segments carry a block of
    // this many frames for the channels the host knows (set in *numInputs and
    // *numOutputs); then copies the inputs in and writes the block's fields
    // (call kind, latencies, frames, the host thread's floating-point mode and
    // CPU, process level, time info) for the tarrow.
    template <typename T>
    bool segmentsCarry(vst::int32 frames, vst::int32* numInputs, vst::int32* numOutputs);
    template <typename T>
    void handOver(T** inputs, vst::int32 numInputs, vst::int32 frames, std::int16_t kind, vst::int32 level);
    // The blocks passed through without waiting because the tarrow was still
    // busy with an earlier block (in every mode). [any-thread]
    std::int32_t performanceBypasses() const;
    // [audio-thread] A block that passes through because the tarrow is still
    // busy with an earlier one: counted, and part of the episode that ends
    // when the tarrow has finished (endLateEpisode).
    template <typename T>
    void bypassWhileLate(T** inputs, T** outputs, vst::int32 frames, bool accumulate);
    void endLateEpisode();
    // [audio-thread] The crash check of the audio path (counted: it asks the
    // system whether the tarrow's process lives).
    bool audioFindsTarrowGone();
    // How often the audio path asked whether the tarrow lives. [any-thread]
    std::int32_t audioLifeChecks() const;
    // Performance modes: appends the frames of the plug-in's output that the
    // output segment carries to the delayed stream and gives the host the
    // next frames of it. [audio-thread]
    template <typename T>
    void takeDelayed(T** outputs, vst::int32 numOutputs, vst::int32 frames, bool accumulate);
    // PERFORMANCE_MODE 2: the host's MIDI without waiting for the queue's
    // lock; events that find it taken are held, in order, and passed on by a
    // later call once it is free. The list of held events is taken with
    // takeHeldMidi (retry: a few more tries while another thread has it).
    // [audio-thread]
    void passMidiWithoutWaiting(const vst::VstEvents* events);
    bool takeHeldMidi(bool retry);
    void releaseHeldMidi();
    // With the list taken: passes the held events on if the lock is free at
    // once; true when none is left held.
    bool passHeldMidi();
    // BridgedEffectHost.cpp: passes a held audioMasterSetTime to the host. [audio-thread]
    void replayPendingSetTime();
    // BridgedEffectChunks.cpp: frees the chunk and arrangement transfers.
    void releaseTransfers();

    bool linkUsable() const;

    // The state of each concern lives in its own file; the deleters are defined there.
    struct AudioState;
    struct ChunkState;
    struct HostState;
    struct AudioStateDeleter { void operator()(AudioState*) const; };
    struct ChunkStateDeleter { void operator()(ChunkState*) const; };
    struct HostStateDeleter { void operator()(HostState*) const; };
    std::unique_ptr<AudioState, AudioStateDeleter> audio_;
    std::unique_ptr<ChunkState, ChunkStateDeleter> chunks_;
    std::unique_ptr<HostState, HostStateDeleter> hostState_;

    kx::PluginBlockView block_;
    std::string pluginPath_, settingsPath_, tarrowPath_;
    kx::CallRing calls_;
    kx::LateBlockLog lateBlocks_;
    kx::EngineLink link_;
    kx::EngineSettings settings_;
    std::unique_ptr<kx::DispatcherCaller> dispatcherCall_;
    std::unique_ptr<kx::ParameterCaller> parameterCall_;
    std::unique_ptr<HostCallbackThread> hostCallbackThread_;
    std::unique_ptr<TarrowWatchdogThread> watchdog_;
    // The dispatcher frame's hang watch: asks and ends through this effect.
    struct HangAnswers;
    std::unique_ptr<kx::HangWatch> hangWatch_;
    std::atomic<bool> hangEnded_{false};
    // RESTART_AFTER_CRASH: what the host set, the thread that watches for
    // the tarrow's end, the host entries admitted now and whether a restart
    // is replacing the link (both atomics: see Entry); when the last restarts
    // happened (restart thread only); whether the host had the plug-in
    // resumed, processing and its editor open (host's threads; read by the
    // restart); an editor to open again at the next effEditIdle.
    RestoreRecord record_;
    bool recordForRestart_ = false;  // RESTART_AFTER_CRASH on: calls are recorded (set before the host calls)
    std::unique_ptr<TarrowRestartThread> restartThread_;
    std::atomic<int> entries_{0};
    std::atomic<bool> relinking_{false};
    std::atomic<int> relinkInputs_{0}, relinkOutputs_{0};
    std::int64_t restartTimesMs_[3] = {0, 0, 0};
    int restarts_ = 0;
    std::atomic<bool> hostResumed_{false}, hostProcessing_{false}, hostEditorOpen_{false};
    std::atomic<bool> reopenEditor_{false};
    std::atomic<bool> crashed_{false};
    std::atomic<bool> closing_{false};
    bool killed_ = false;
    // The bridged plug-in's own uniqueID as its tarrow published it; the
    // plug-in special cases go by it whatever ID the host is shown.
    vst::int32 pluginUniqueId_ = 0;
};
