// The tarrow's chunk and speaker-arrangement calls (effGetChunk, effSetChunk,
// effSetSpeakerArrangement, effGetSpeakerArrangement) with their segments.
#pragma once

class HostedPlugin;

// [main-thread] Executes one of the four opcodes waiting in the dispatcher frame.
void executeChunkCall(HostedPlugin& link, int opcode);
// [main-thread] Teardown: frees the segments still held for the engine.
void releaseChunkTransfers(HostedPlugin& link);
