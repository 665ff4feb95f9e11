// Audio blocks and MIDI of the bridged effect.
#include "BridgedEffect.h"

#include <cstring>

using namespace kx;
using namespace vst;

// Holds nothing; the deleter frees it with plain delete.
struct BridgedEffect::AudioState {};
void BridgedEffect::AudioStateDeleter::operator()(AudioState* state) const { delete state; }

void BridgedEffect::setUpAudio() {}

// Writes frames zeros to each of the cEffect_.numOutputs outputs and reads no input; outputs must
// hold that many buffers.
void BridgedEffect::processReplacing(float** /*inputs*/, float** outputs, int32 frames) {
    for (int32 c = 0; c < cEffect_.numOutputs; ++c) std::memset(outputs[c], 0, sizeof(float) * frames);
}

void BridgedEffect::processDoubleReplacing(double** /*inputs*/, double** outputs, int32 frames) {
    for (int32 c = 0; c < cEffect_.numOutputs; ++c) std::memset(outputs[c], 0, sizeof(double) * frames);
}

// Leaves the output buffers as they were.
void BridgedEffect::process(float** /*inputs*/, float** /*outputs*/, int32 /*frames*/) {}

// Answers 1 without reading the events.
VstIntPtr BridgedEffect::processEvents(VstEvents* /*events*/) { return 1; }
