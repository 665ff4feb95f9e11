// The tarrow's audio service of a link: the audio segments and the thread
// that processes each block with the plug-in.
#pragma once

#include "VstAbi.h"

class HostedPlugin;

// [main-thread] Attach: the link's audio state, with the default time
// information (44100 Hz, 120 BPM, 4/4) until the first block brings the host's.
void prepareAudio(HostedPlugin& link);
// [main-thread] effOpen: starts the link's audio thread.
void startAudioThread(HostedPlugin& link);
// [main-thread] With PERFORMANCE_MODE 2 the audio thread may still process a
// block while the host suspends, resumes, changes the block size or sample
// rate, starts or stops processing, or closes the plug-in: for such a call
// (changesBlocks) the turn of the audio blocks (semaphore 6) is held from
// construction to destruction, waiting at most 5000 ms for it. In the other
// modes the host's own call waits for its block: nothing is held.
class MLSemaphore;
class AudioTurn {
public:
    AudioTurn(HostedPlugin& link, bool changesBlocks);
    ~AudioTurn();
    AudioTurn(const AudioTurn&) = delete;
    AudioTurn& operator=(const AudioTurn&) = delete;
    bool active() const { return active_; }  // the call needs the turn
    bool held() const { return held_; }      // and has it (a block stuck for 5 s keeps it)

private:
    MLSemaphore* turn_ = nullptr;
    bool active_ = false, held_ = false;
};

// [main-thread] After effMainsChanged(1) and effStartProcess: maps the audio
// segments for the current block size and channel counts. Under an active
// turn the segments are replaced only when the turn is held.
void setUpAudioBuffers(HostedPlugin& link, const AudioTurn* turn = nullptr);
// [main-thread] Teardown: stops the audio thread and frees the segments. False
// when the thread did not end in time: it and the state are then kept.
bool stopAudio(HostedPlugin& link);

// audioMasterProcessEvents: queues the plug-in's MIDI for the host, which
// takes it after the current block. [any-thread]
vst::VstIntPtr queueMidiOutput(HostedPlugin& link, const vst::VstEvents* events);

// What the plug-in's host callback answers about the current block
// (audioMasterGetTime, audioMasterGetCurrentProcessLevel, audioMasterGetBlockSize):
// with PERFORMANCE_MODE the previous block's, since the plug-in processes one
// block late. [any-thread]
vst::VstTimeInfo* blockTimeInfo(HostedPlugin& link);
vst::int32 blockProcessLevel(HostedPlugin& link);
