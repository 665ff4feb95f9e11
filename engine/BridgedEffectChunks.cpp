// Chunks and speaker arrangements of the bridged effect.
#include "BridgedEffect.h"

using namespace kx;
using namespace vst;

// Holds nothing; the deleter frees it with plain delete.
struct BridgedEffect::ChunkState {};
void BridgedEffect::ChunkStateDeleter::operator()(ChunkState* state) const { delete state; }

// Drops the chunk state held in chunks_.
void BridgedEffect::releaseTransfers() { chunks_.reset(); }

// This and the three calls below go straight to the AudioEffectX base, so no chunk or arrangement
// crosses the link.
int32 BridgedEffect::getChunk(void** data, bool isPreset) { return AudioEffectX::getChunk(data, isPreset); }

int32 BridgedEffect::setChunk(void* data, int32 byteSize, bool isPreset) {
    return AudioEffectX::setChunk(data, byteSize, isPreset);
}

// The host's arrangement pointers pass to the base unchanged.
bool BridgedEffect::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) {
    return AudioEffectX::setSpeakerArrangement(input, output);
}

bool BridgedEffect::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) {
    return AudioEffectX::getSpeakerArrangement(input, output);
}
