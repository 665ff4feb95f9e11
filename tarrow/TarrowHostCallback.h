// The audioMaster callback the tarrow hands to a bridged plug-in.
#pragma once

#include "VstAbi.h"

class HostedPlugin;

// [any-thread] Finds the link through the AEffect's resvd2, else the most
// recent link, and answers from the link's block; forwards what only the host
// can answer (automation state, offline passes, unknown capabilities, window
// size, set-time) and queues automation for the engine's drain. While the
// plug-in's entry point runs it answers like the load-time callback:
// audioMasterVersion 2400, audioMasterCanDo 1, anything else 0.
vst::VstIntPtr VSTCALLBACK tarrowHostCallback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index,
                                              vst::VstIntPtr value, void* ptr, float opt);

// [main-thread] At attach: the link's default time information until the host
// sends its own (44100 Hz, 120 BPM, 4/4), and the link's host-callback state.
void tarrowAttachDefaults(HostedPlugin& link);

// [any-thread] Whether the plug-in asked the host about "supportShell" (or a
// beginning of it).
bool tarrowSupportsShell(HostedPlugin& link);
