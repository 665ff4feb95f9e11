// The tarrow's audio service of a link: the audio segments and the thread
// that processes each block with the plug-in.
#pragma once

#include "AudioExchange.h"
#include "VstAbi.h"

#include <atomic>
#include <memory>

class LinkContext;
class MLSemaphore;

// [main-thread] and [parameter-thread] (a start-process the parameter frame
// carries). With PERFORMANCE_MODE 2 the audio thread may still process a
// block while the host suspends, resumes, changes the block size or sample
// rate, starts or stops processing, or closes the plug-in: for such a call
// (changesBlocks) the turn of the audio blocks (semaphore 6) is held from
// construction to destruction, waiting at most 5000 ms for it. In the other
// modes the host's own call waits for its block: nothing is held.
class AudioTurn {
public:
    AudioTurn(LinkContext& link, bool changesBlocks);
    ~AudioTurn();
    AudioTurn(const AudioTurn&) = delete;
    AudioTurn& operator=(const AudioTurn&) = delete;
    bool active() const { return active_; }  // the call needs the turn
    bool held() const { return held_; }      // and has it (a block stuck for 5 s keeps it)

private:
    MLSemaphore* turn_ = nullptr;
    bool active_ = false, held_ = false;
};

class AudioService {
public:
    // The default time information (44100 Hz, 120 BPM, 4/4) until the first
    // block brings the host's.
    explicit AudioService(LinkContext& link);
    ~AudioService();
    AudioService(const AudioService&) = delete;
    AudioService& operator=(const AudioService&) = delete;

    // [main-thread] effOpen: starts the link's audio thread.
    void startThread();
    // [main-thread] and [parameter-thread]: after effMainsChanged(1) and
    // effStartProcess, maps the audio segments for the current block size and
    // channel counts. Under an active
    // turn the segments are replaced only when the turn is held.
    void setUpBuffers(const AudioTurn* turn = nullptr);
    // [main-thread] Teardown: stops the audio thread and frees the segments.
    // False when the thread did not end in time: the thread, the segments and
    // this service are then to be kept (the thread may still use them).
    bool stop();

    // [any-thread] audioMasterProcessEvents: queues the plug-in's MIDI for the
    // host, which takes it after the current block.
    vst::VstIntPtr queueMidiOutput(const vst::VstEvents* events);

    // [any-thread] What the plug-in's host callback answers about the current
    // block (audioMasterGetTime, audioMasterGetCurrentProcessLevel): with
    // PERFORMANCE_MODE the previous block's, since the plug-in processes one
    // block late. Null and 0 once the service stopped.
    vst::VstTimeInfo* blockTimeInfo();
    vst::int32 blockProcessLevel();

private:
    class Thread;

    LinkContext& link_;
    // False once the teardown freed the state; the host callback then
    // answers from the block.
    std::atomic<bool> running_{true};
    kx::AudioDirection inputs_{kx::SegmentKind::InputFloat, kx::SegmentKind::InputDouble};
    kx::AudioDirection outputs_{kx::SegmentKind::OutputFloat, kx::SegmentKind::OutputDouble};
    kx::MidiEventList events_;
    std::unique_ptr<Thread> thread_;
    // Current and previous block: time information and process level.
    vst::VstTimeInfo time_[2];
    std::int32_t level_[2] = {0, 0};
    int current_ = 0;
    // False once a set-up could not take the segments' turn (the plug-in held
    // a block that long): the segments stay as they were and no block runs.
    std::atomic<bool> segmentsUsable_{true};
    // Performance mode 1: the frames of the plug-in's output in the private
    // outputs (the block processed last), 0 when they carry none. [audio-thread]
    int privateFrames_ = 0;
    bool privateDouble_ = false;  // and their precision
};
