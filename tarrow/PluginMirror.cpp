/*
 * Copies fields of the plug-in's AEffect into the block's mirror. copyMirror is the full copy,
 * including the identity fields and reserved bytes; the other two cover only the fields that can
 * change after load.
 */
#include "PluginMirror.h"

using namespace kx;

void copyMirrorFields(const PluginBlockView& b, const vst::AEffect* e) {
    b.set(block::EffectFlags, e->flags);
    b.set(block::InitialDelay, e->initialDelay);
    b.set(block::IoRatio, e->ioRatio);
    b.set(block::OffQualities, e->offQualities);
    b.set(block::RealQualities, e->realQualities);
    b.set(block::NumInputs, e->numInputs);
    b.set(block::NumOutputs, e->numOutputs);
    b.set(block::NumParams, e->numParams);
    b.set(block::NumPrograms, e->numPrograms);
    b.set(block::EffectVersion, e->version);
}

void copyMirror(const PluginBlockView& b, const vst::AEffect* e) {
    copyMirrorFields(b, e);
    b.set(block::EffectMagic, e->magic);
    b.set(block::EffectUniqueId, e->uniqueID);
    // The reserved bytes are written raw, by their own size.
    b.write(block::EffectFuture, e->future, sizeof(e->future));
}

// Each field is read back from the block first and written only where it differs from the AEffect,
// so values that have not changed are left untouched.
void refreshMirrorFields(const PluginBlockView& b, const vst::AEffect* e) {
    if (b.get(block::NumInputs) != e->numInputs) b.set(block::NumInputs, e->numInputs);
    if (b.get(block::NumOutputs) != e->numOutputs) b.set(block::NumOutputs, e->numOutputs);
    if (b.get(block::InitialDelay) != e->initialDelay) b.set(block::InitialDelay, e->initialDelay);
    if (b.get(block::NumParams) != e->numParams) b.set(block::NumParams, e->numParams);
    if (b.get(block::NumPrograms) != e->numPrograms) b.set(block::NumPrograms, e->numPrograms);
}
