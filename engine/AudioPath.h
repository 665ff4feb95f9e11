// The audio path of the bridged effect: audio blocks handed over to the
// tarrow through the audio segments, the MIDI queues, the performance modes'
// delayed output, and the late blocks that pass through (see AudioPath.cpp).
#pragma once

#include "EffectLink.h"
#include "HostCallbacks.h"
#include "LinkDoor.h"

#include "AudioEffectX.h"

#include <cstdint>
#include <memory>

class AudioPath {
public:
    AudioPath(vst::AudioEffectX& effect, EffectLink& link, LinkDoor& door, HostCallbacks& host);
    ~AudioPath();
    AudioPath(const AudioPath&) = delete;
    AudioPath& operator=(const AudioPath&) = delete;

    // [main-thread] (the constructor), [TarrowRestartThread] (a restart) The
    // audio state of a started link.
    void prepareAudio();
    // [any-thread] (effMainsChanged, effStartProcess) The audio segments
    // (re)mapped after a resume.
    void setUpAudio();
    // [any-thread] Records the channel counts of the AEffect as the ones the
    // host knows (at start-up, and when the host took an I/O change): the
    // only channels of the host's arrays that audio ever reads or writes.
    void noteHostChannels();

    // [audio-thread] The host's audio calls.
    void processReplacing(float** inputs, float** outputs, vst::int32 frames);
    void processDoubleReplacing(double** inputs, double** outputs, vst::int32 frames);
    void process(float** inputs, float** outputs, vst::int32 frames);
    // [audio-thread] (any thread of the host that sends MIDI)
    vst::VstIntPtr processEvents(vst::VstEvents* events);

    // The blocks passed through without waiting because the tarrow was still
    // busy with an earlier block (in every mode). [any-thread]
    std::int32_t performanceBypasses() const;
    // How often the audio path asked whether the tarrow lives. [any-thread]
    std::int32_t audioLifeChecks() const;

private:
    struct AudioState;

    template <typename T>
    void enterBlock(T** inputs, T** outputs, vst::int32 frames, std::int16_t kind);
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
    // [audio-thread] A block that passes through because the tarrow is still
    // busy with an earlier one: counted, and part of the episode that ends
    // when the tarrow has finished (endLateEpisode).
    template <typename T>
    void bypassWhileLate(T** inputs, T** outputs, vst::int32 frames, bool accumulate);
    void endLateEpisode();
    // [audio-thread] The crash check of the audio path (counted: it asks the
    // system whether the tarrow's process lives).
    bool audioFindsTarrowGone();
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

    // The host's calls, made through the effect.
    vst::int32 getInputLatency() { return effect_.getInputLatency(); }
    vst::int32 getOutputLatency() { return effect_.getOutputLatency(); }
    vst::VstTimeInfo* getTimeInfo(vst::int32 filter) { return effect_.getTimeInfo(filter); }
    float getSampleRate() const { return effect_.getSampleRate(); }
    vst::int32 getCurrentProcessLevel() { return effect_.getCurrentProcessLevel(); }
    bool sendVstEventsToHost(vst::VstEvents* events) { return effect_.sendVstEventsToHost(events); }
    void replayPendingSetTime() { host_.replayPendingSetTime(); }
    const std::string& linkName() const { return link_.linkName(); }

    vst::AudioEffectX& effect_;
    LinkDoor& door_;
    HostCallbacks& host_;
    // The effect's AEffect (its channel counts), and the EffectLink's block,
    // link, call ring and late-block log (the block changes with a restart).
    const vst::AEffect& cEffect_;
    const kx::PluginBlockView& block_;
    kx::EngineLink& link_;
    kx::CallRing& calls_;
    kx::LateBlockLog& lateBlocks_;
    std::unique_ptr<AudioState> audio_;
};
