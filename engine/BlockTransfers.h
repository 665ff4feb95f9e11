// Decoding of the transfers the tarrow announces in the shared block after
// effGetChunk and effGetSpeakerArrangement: sizes and channel counts written
// by the other process, checked before they size a mapping or a copy. Pure
// apart from opening the one segment a transfer names; BridgedEffect calls
// these once the tarrow has replied.
//
// [main-thread] (the caller holds the effect's dispatch lock)
#pragma once

#include "PluginBlock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// A speaker arrangement with more channels than this is not one: the mark of a
// broken peer.
inline constexpr int kMaxArrangementChannels = 4096;

enum class TransferResult {
    Absent,      // nothing announced (no chunk, no arrangement)
    Refused,     // the block's fields are no valid transfer
    Unreadable,  // the announced segment does not open at the announced size
    Taken,       // copied into the caller's buffer
};

// The chunk of effGetChunk: GetChunkSize bytes of the segment "GCB" + link
// name. Absent when the size is not positive or the call's result is false.
// out is replaced only when Taken.
TransferResult takeChunk(const PluginBlockView& block, const std::string& linkName,
                         std::vector<unsigned char>& out);

// One direction's arrangement of effGetSpeakerArrangement: the inline area for
// up to 8 channels, else the segment "_effGSAIn"/"_effGSAOut" + link name of
// the size that channel count needs. out then holds a VstSpeakerArrangement
// whose numChannels is the count out was sized for; its type is hostType when
// that is a valid arrangement type (the host's own). Absent when the area is
// marked as no arrangement; Refused for a channel count outside 0 to
// kMaxArrangementChannels. out is replaced only when Taken.
TransferResult takeSpeakerArrangement(const PluginBlockView& block, bool output, const std::string& linkName,
                                      std::int32_t hostType, std::vector<unsigned char>& out);

}  // namespace kx
