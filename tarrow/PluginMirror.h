// The block's mirror of the plug-in's AEffect, which the engine's AEffect
// shows the host.
#pragma once

#include "PluginBlock.h"
#include "VstAbi.h"

// [any-thread] Flags, delay, ioRatio, qualities, channel, parameter and
// program counts, version.
void copyMirrorFields(const kx::PluginBlockView& b, const vst::AEffect* e);
// [any-thread] copyMirrorFields, and magic, unique ID and the reserved bytes.
void copyMirror(const kx::PluginBlockView& b, const vst::AEffect* e);
// [any-thread] Writes the channel counts, delay and counts of parameters and
// programs where they changed (after effMainsChanged, effStartProcess and
// audioMasterIOChanged).
void refreshMirrorFields(const kx::PluginBlockView& b, const vst::AEffect* e);
