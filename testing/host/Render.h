// Runs a whole signal through a plug-in loaded in a TestHost, block by block,
// delivering MIDI notes at their frames.
#pragma once

#include "AudioFile.h"
#include "TestHost.h"

#include <functional>

namespace kxhost {

struct Note {
    int key = 60;
    int velocity = 100;
    int64_t start = 0;   // frame of the note-on
    int64_t length = 0;  // frames until the note-off
    int channel = 0;
};

struct RenderOptions {
    int32 blockSize = 512;
    // When not empty: the frames of each call in turn, repeated as a cycle
    // (each at most blockSize), as hosts that split blocks call; otherwise
    // every call but the last has blockSize frames.
    std::vector<int32> blockLengths;
    ProcessCall call = ProcessCall::Replacing;
    std::vector<Note> notes;
    // Called after each block with the block's first frame (a test may let
    // a background tarrow catch up there).
    std::function<void(int64_t)> afterBlock;
};

// Processes input (as many channels as the plug-in has inputs; missing ones
// are silent) and returns the plug-in's outputs, as long as the input.
Audio render(TestHost& host, const Audio& input, const RenderOptions& options);

}  // namespace kxhost
