#include "ChunkService.h"

#include "HostedPlugin.h"

struct HostedPlugin::ChunkState {};
void HostedPlugin::ChunkStateDeleter::operator()(ChunkState* state) const { delete state; }

void executeChunkCall(HostedPlugin& /*link*/, int /*opcode*/) {}
void releaseChunkTransfers(HostedPlugin& link) { link.chunkState().reset(); }
