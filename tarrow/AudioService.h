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
// [main-thread] After effMainsChanged(1) and effStartProcess: maps the audio
// segments for the current block size and channel counts.
void setUpAudioBuffers(HostedPlugin& link);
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
