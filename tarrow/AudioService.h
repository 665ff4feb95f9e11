// The tarrow's audio service of a link: the audio segments and the thread
// that processes each block with the plug-in.
#pragma once

class HostedPlugin;

// [main-thread] effOpen: starts the link's audio thread.
void startAudioThread(HostedPlugin& link);
// [main-thread] After effMainsChanged(1) and effStartProcess: maps the audio
// segments for the current block size and channel counts.
void setUpAudioBuffers(HostedPlugin& link);
// [main-thread] Teardown: stops the audio thread and frees the segments.
void stopAudio(HostedPlugin& link);
