// The tarrow's chunk and speaker-arrangement calls (effGetChunk, effSetChunk,
// effSetSpeakerArrangement, effGetSpeakerArrangement) with their segments.
#pragma once

#include "VstAbi.h"

#include <memory>
#include <vector>

class LinkContext;
class MLSharedMemory;

class ChunkService {
public:
    explicit ChunkService(LinkContext& link);
    ~ChunkService();
    ChunkService(const ChunkService&) = delete;
    ChunkService& operator=(const ChunkService&) = delete;

    // [main-thread] Executes one of the four opcodes waiting in the dispatcher frame.
    void execute(int opcode);
    // [main-thread] Teardown: frees the segments still held for the engine.
    void release();

private:
    void getChunk();
    void setChunk();
    void setArrangement();
    void getArrangement();
    // The arrangement of direction d (0 inputs, 1 outputs) the engine wrote, or null.
    vst::VstSpeakerArrangement* arrangementFromEngine(int d);

    LinkContext& link_;
    std::unique_ptr<MLSharedMemory> gotSegment_;
    std::vector<unsigned char> gotChunk_;
    std::vector<unsigned char> setChunk_;
    std::unique_ptr<MLSharedMemory> gotArrangement_[2];
    std::vector<unsigned char> setArrangement_[2];
};
