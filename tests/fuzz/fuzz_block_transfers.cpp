// Fuzz target of the engine's reading of the transfers the tarrow announces
// in the block: the chunk size of effGetChunk and the speaker arrangements of
// effGetSpeakerArrangement (inline areas and their channel counts). The
// segments the tarrow would have made are real named segments of a size the
// input chooses.
//
// Input: a byte choosing what runs and whether the segment exists; the
// segment's size (uint16, in units of 8 bytes for an arrangement, bytes for a
// chunk); for a chunk the announced size (int32) and the call's result (byte);
// for an arrangement the host's type (int32) and the inline area's bytes;
// then the segment's contents.
#include "BlockTransfers.h"
#include "FuzzInput.h"
#include "MLSharedMemory.h"
#include "VstAbi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// What a copy of n bytes from a segment of size bytes may hold from byte
// `from` on: the segment's bytes, and beyond them (Windows maps whole pages of
// a segment; POSIX refuses a mapping larger than the object) only the zeros of
// its last page.
bool withinSegment(const unsigned char* copy, std::size_t n, const unsigned char* segment, std::size_t size,
                   std::size_t from) {
    const std::size_t kPage = 4096;
    if (n > (size + kPage - 1) / kPage * kPage) return false;
    const std::size_t inside = n < size ? n : size;
    for (std::size_t i = from; i < inside; ++i)
        if (copy[i] != segment[i]) return false;
    for (std::size_t i = inside > from ? inside : from; i < n; ++i)
        if (copy[i] != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    const std::string linkName = kxfuzz::setUpFuzzProcess();
    kxfuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    const bool arrangement = (mode & 1) != 0;
    const bool output = (mode & 2) != 0;
    const bool withSegment = (mode & 4) != 0;
    std::uint32_t segmentSize = in.uint16();
    if (arrangement) segmentSize *= 8;

    std::vector<unsigned char> blockBytes(block::kBlockSize, 0);
    const PluginBlockView b = PluginBlockView::overBlock(blockBytes.data());
    std::int32_t hostType = 0;
    if (arrangement) {
        hostType = in.int32();
        const std::vector<std::uint8_t> area = in.bytes(block::InputArrangement.width);
        b.write(output ? block::OutputArrangement : block::InputArrangement, area.data(), area.size());
    } else {
        b.set(block::GetChunkSize, in.int32());
        b.set(block::DispatcherBoolResult, in.byte());
    }

    const std::vector<std::uint8_t> contents = in.rest();
    MLSharedMemory segment;
    if (withSegment && segmentSize > 0) {
        const std::string name = (arrangement ? (output ? "_effGSAOut" : "_effGSAIn") : "GCB") + linkName;
        if (segment.create(name, static_cast<int>(segmentSize)) && segment.data())
            std::copy(contents.begin(), contents.begin() + std::min<std::size_t>(contents.size(), segmentSize),
                      segment.data());
    }
    const std::uint32_t available = segment.data() ? segmentSize : 0;

    std::vector<unsigned char> out(3, 0xA5);
    const std::vector<unsigned char> before = out;
    if (!arrangement) {
        const TransferResult r = takeChunk(b, linkName, out);
        const std::int32_t announced = b.get(block::GetChunkSize);
        if (r != TransferResult::Taken) {
            check(out == before);
            check(r != TransferResult::Refused);
            return 0;
        }
        check(announced > 0 && available > 0);
        check(out.size() == static_cast<std::size_t>(announced));
        check(withinSegment(out.data(), out.size(), segment.data(), available, 0));
        return 0;
    }

    const TransferResult r = takeSpeakerArrangement(b, output, linkName, hostType, out);
    if (r != TransferResult::Taken) {
        check(out == before);
        return 0;
    }
    const std::int32_t channels = b.get(output ? block::OutputArrangementChannels : block::InputArrangementChannels);
    check(channels >= 0 && channels <= kMaxArrangementChannels);
    // The buffer holds the arrangement and every speaker it claims.
    const vst::VstSpeakerArrangement* a = reinterpret_cast<const vst::VstSpeakerArrangement*>(out.data());
    check(a->numChannels == channels);
    const std::size_t needed = 2 * sizeof(std::int32_t) + static_cast<std::size_t>(channels) * sizeof(vst::VstSpeakerProperties);
    check(out.size() >= needed && out.size() >= sizeof(vst::VstSpeakerArrangement));
    if (channels > static_cast<std::int32_t>(block::kInlineSpeakers)) {
        // Past the first two fields (rewritten), the segment's bytes.
        check(available > 0);
        check(withinSegment(out.data(), out.size(), segment.data(), available, 8));
    }
    if (hostType >= vst::kSpeakerArrUserDefined && hostType < vst::kNumSpeakerArr) check(a->type == hostType);
    return 0;
}
