// The audioMaster callback the tarrow hands to a bridged plug-in.
#pragma once

#include "VstAbi.h"

class HostedPlugin;

// [any-thread] Finds the link through the AEffect's resvd2, else the most
// recent link, and answers from the link's block.
vst::VstIntPtr VSTCALLBACK tarrowHostCallback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index,
                                              vst::VstIntPtr value, void* ptr, float opt);

// [main-thread] The link's default time information until the host sends its
// own: 44100 Hz, 120 BPM, 4/4.
void tarrowAttachDefaults(HostedPlugin& link);
