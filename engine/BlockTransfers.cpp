/*
 * Copies what the plug-in left for a forwarded call out of shared memory into a vector the caller
 * owns: a chunk from a segment named after the link, or a speaker arrangement read either from the
 * block's inline area or from its own segment when it has more channels than that area holds. Each
 * function answers Absent, Refused, Unreadable or Taken, and fills out only when it answers Taken.
 */
#include "BlockTransfers.h"

#include "MLSharedMemory.h"
#include "VstAbi.h"

#include <cstring>

namespace kx {

TransferResult takeChunk(const PluginBlockView& block, const std::string& linkName,
                         std::vector<unsigned char>& out) {
    const std::int32_t size = block.get(block::GetChunkSize);
    // Absent when the plug-in reported no bytes or a false result; no segment is opened then.
    if (size <= 0 || !block.flag(block::DispatcherBoolResult)) return TransferResult::Absent;
    MLSharedMemory segment;
    if (!segment.open("GCB" + linkName, size) || !segment.data()) return TransferResult::Unreadable;
    // The bytes are copied because the segment is closed when this function returns.
    out.assign(segment.data(), segment.data() + size);
    return TransferResult::Taken;
}

TransferResult takeSpeakerArrangement(const PluginBlockView& block, bool output, const std::string& linkName,
                                      std::int32_t hostType, std::vector<unsigned char>& out) {
    const block::BytesField area = output ? block::OutputArrangement : block::InputArrangement;
    const block::Int32Field typeField = output ? block::OutputArrangementType : block::InputArrangementType;
    const block::Int32Field channelsField =
        output ? block::OutputArrangementChannels : block::InputArrangementChannels;
    const std::size_t inlineBytes = sizeof(vst::VstSpeakerArrangement);
    static_assert(sizeof(vst::VstSpeakerArrangement) == block::InputArrangement.width, "inline area");

    if (!block.contains(area) || block.get(typeField) == block::kNoArrangement) return TransferResult::Absent;
    const std::int32_t channels = block.get(channelsField);
    // The count is checked before it sizes any segment, so a negative or oversized count never
    // reaches the open call.
    if (channels < 0 || channels > kMaxArrangementChannels) return TransferResult::Refused;
    std::vector<unsigned char> buffer;
    if (channels > static_cast<std::int32_t>(block::kInlineSpeakers)) {
        const int bytes = static_cast<int>(block::arrangementSegmentSize(static_cast<std::uint32_t>(channels)));
        MLSharedMemory segment;
        if (!segment.open((output ? "_effGSAOut" : "_effGSAIn") + linkName, bytes) || !segment.data())
            return TransferResult::Unreadable;
        buffer.assign(segment.data(), segment.data() + bytes);
    } else {
        const unsigned char* inlineArea = block.bytes(area);
        buffer.assign(inlineArea, inlineArea + inlineBytes);
    }
    vst::VstSpeakerArrangement* a = reinterpret_cast<vst::VstSpeakerArrangement*>(buffer.data());
    a->numChannels = channels;  // the count the buffer was sized for, whatever the segment says
    // The host's type replaces the plug-in's only when it lies in the range from
    // kSpeakerArrUserDefined up to, but not including, kNumSpeakerArr.
    if (hostType >= vst::kSpeakerArrUserDefined && hostType < vst::kNumSpeakerArr) a->type = hostType;
    out.swap(buffer);
    return TransferResult::Taken;
}

}  // namespace kx
