// The tarrow's side of chunks and speaker arrangements. The segments it
// creates ("GCB", "_effGSAIn", "_effGSAOut" + link name) stay open until its
// next call of the same kind, so that the engine can open them after the
// reply; the chunk given to the plug-in stays valid until the next setChunk.
#include "ChunkService.h"

#include "LinkContext.h"
#include "MLMessage.h"
#include "MLSharedMemory.h"
#include "TarrowPlatform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace kx;
using namespace vst;

namespace {

// Type value that marks a direction without an arrangement in a block area, both when it is read
// and when it is written; with it, or with a count outside 0..kMaxArrangementChannels,
// arrangementFromEngine yields null.
const int32 kNoArrangement = -102;
// Arrangements of up to this many speakers travel in the block area itself; larger ones also need
// their full speaker list in a separate named segment.
const int kInlineSpeakers = 8;
const int kMaxArrangementChannels = 4096;
const size_t kSpeakerBytes = sizeof(VstSpeakerProperties);
const size_t kArrangementBytes = sizeof(VstSpeakerArrangement);

// Per direction, indexed 0 for inputs and 1 for outputs: the block area of the inline arrangement,
// the segment name prefixes for each way (the link name is appended), and the messages shown when
// a segment fails.
struct Direction {
    block::BytesField area;
    const char* setSegment;
    const char* getSegment;
    const char* openFailure;
    const char* createFailure;
};
const Direction kDirections[2] = {
    {block::InputArrangement, "_effSSAIn", "_effGSAIn", "Failed to open _effSSAIn", "Failed to create _effGSAIn buffer"},
    {block::OutputArrangement, "_effSSAOut", "_effGSAOut", "Failed to open _effSSAOut",
     "Failed to create _effGSAOut buffer"},
};

// Bytes of an out-of-line arrangement segment: one speaker record per channel on top of the whole
// arrangement structure.
int segmentBytes(int32 channels) {
    return static_cast<int>(static_cast<size_t>(channels) * kSpeakerBytes + kArrangementBytes);
}

}  // namespace

ChunkService::ChunkService(LinkContext& link) : link_(link) {}

ChunkService::~ChunkService() = default;

void ChunkService::getChunk() {
    const PluginBlockView b = link_.block();
    // The previous chunk and its segment are dropped first, so this link's old "GCB" segment is
    // closed before one of the same name is created, and a failed call leaves size 0 and no
    // segment.
    gotSegment_.reset();
    gotChunk_.clear();
    b.set(block::GetChunkSize, 0);
    void* data = nullptr;
    const VstIntPtr size = link_.dispatch(effGetChunk, b.get(block::IsPreset), 0, &data);
    // The plug-in returns the size and points data at its chunk; a null pointer, or a size that
    // fits neither the int32 block field nor the int segment size, counts as failure.
    if (size < 1 || size > 0x7FFFFFFF || !data) {
        b.set(block::DispatcherBoolResult, 0);
        return;
    }
    b.set(block::GetChunkSize, static_cast<std::int32_t>(size));
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // gotChunk_ keeps a copy of the plug-in's bytes, and the segment is filled from that copy.
    gotChunk_.assign(bytes, bytes + size);
    gotSegment_.reset(new MLSharedMemory);
    if (!gotSegment_->create("GCB" + link_.linkName(), static_cast<int>(size)) || !gotSegment_->data()) {
        char text[128];
        std::snprintf(text, sizeof(text), "Failed to create buffer for getChunk :-(, error %d", errno);
        mlShowMessage(text, "Kestrix 1.75d3");
        gotSegment_.reset();
        b.set(block::DispatcherBoolResult, 0);
        return;
    }
    std::memcpy(gotSegment_->data(), gotChunk_.data(), gotChunk_.size());
    b.set(block::DispatcherBoolResult, 1);
}

void ChunkService::setChunk() {
    const PluginBlockView b = link_.block();
    // With the compatibility flag set, a console exists for the whole call and is freed afterwards
    // on every path, size 0 included.
    const bool console = b.flag(block::EffSetChunkCompatibility);
    if (console) tarrow::allocateConsole();
    const std::int32_t size = b.get(block::SetChunkSize);
    // A size of 0 or less dispatches nothing and leaves DispatcherValue as the engine wrote it.
    if (size > 0) {
        b.set(block::DispatcherValue, 0);
        setChunk_.clear();
        MLSharedMemory segment;
        // A failed open only shows a message; whether data() is non-null decides whether the
        // plug-in is called.
        if (!segment.open("SCB" + link_.linkName(), size)) mlShowMessage("\neffSetChunk: failed to open buffer.", "tarrow");
        if (!segment.data()) {
            mlShowMessage("\n!shared_data2[ ML_SHARED_MEMORY_SET_CHUNK ]->getData().", "tarrow");
        } else {
            // The bytes are copied into setChunk_ and the segment is closed before the dispatch,
            // so the plug-in only ever sees the copy.
            setChunk_.assign(segment.data(), segment.data() + size);
            segment.close();
            const VstIntPtr result =
                link_.dispatch(effSetChunk, b.get(block::IsPreset), size, setChunk_.data());
            b.set(block::DispatcherValue, static_cast<std::int32_t>(result));
        }
    }
    if (console) tarrow::freeConsole();
}

// Reads type and count with memcpy because the block area need not be aligned for int32. Example:
// count 6 copies the area itself into setArrangement_[d]; count 20 copies segmentBytes(20) bytes
// from the "_effSSAIn" or "_effSSAOut" segment. The buffer stays put until the same direction is
// read again or release runs.
VstSpeakerArrangement* ChunkService::arrangementFromEngine(int d) {
    const PluginBlockView b = link_.block();
    const Direction& dir = kDirections[d];
    const unsigned char* area = b.bytes(dir.area);
    int32 type, channels;
    std::memcpy(&type, area, sizeof(type));
    std::memcpy(&channels, area + sizeof(int32), sizeof(channels));
    // Checked before any copy, so a negative or huge count never sizes a buffer or a segment.
    if (type == kNoArrangement || channels < 0 || channels > kMaxArrangementChannels) return nullptr;
    std::vector<unsigned char>& buffer = setArrangement_[d];
    if (channels <= kInlineSpeakers) {
        buffer.assign(area, area + kArrangementBytes);
    } else {
        const int bytes = segmentBytes(channels);
        MLSharedMemory segment;
        if (!segment.open(dir.setSegment + link_.linkName(), bytes) || !segment.data()) {
            mlShowMessage(dir.openFailure, "tarrow");
            return nullptr;
        }
        buffer.assign(segment.data(), segment.data() + bytes);
    }
    VstSpeakerArrangement* a = reinterpret_cast<VstSpeakerArrangement*>(buffer.data());
    a->numChannels = channels;  // the count the buffer holds
    return a;
}

void ChunkService::setArrangement() {
    // Either pointer may be null when the engine marked that direction absent or its segment
    // failed; the plug-in gets the null as it is.
    VstSpeakerArrangement* input = arrangementFromEngine(0);
    VstSpeakerArrangement* output = arrangementFromEngine(1);
    // The input arrangement goes in the value argument and the output in ptr.
    const VstIntPtr result = link_.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(input), output);
    link_.block().set(block::DispatcherBoolResult, result ? 1 : 0);
}

void ChunkService::getArrangement() {
    const PluginBlockView b = link_.block();
    // The plug-in writes a pointer to its own arrangement into each slot: the input through value,
    // the output through ptr.
    VstSpeakerArrangement* given[2] = {nullptr, nullptr};
    const VstIntPtr result =
        link_.dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&given[0]), &given[1]);
    b.set(block::DispatcherBoolResult, result ? 1 : 0);
    // On failure neither block area is touched.
    if (!result) return;
    for (int d = 0; d < 2; ++d) {
        const Direction& dir = kDirections[d];
        unsigned char* area = b.bytes(dir.area);
        const VstSpeakerArrangement* a = given[d];
        // A missing or out-of-range arrangement writes only the no-arrangement type into the area.
        if (!a || a->numChannels < 0 || a->numChannels > kMaxArrangementChannels) {
            std::memcpy(area, &kNoArrangement, sizeof(kNoArrangement));
            continue;
        }
        const int32 channels = a->numChannels;
        std::memcpy(area, &a->type, sizeof(int32));
        std::memcpy(area + sizeof(int32), &channels, sizeof(int32));
        // Example: 12 channels put the first 8 speakers into the area, and the type, the count and
        // all 12 speakers into a "_effGSAIn" or "_effGSAOut" segment; 3 channels copy 3 speakers
        // and make no segment.
        const int inlineCount = channels < kInlineSpeakers ? channels : kInlineSpeakers;
        std::memcpy(area + 2 * sizeof(int32), a->speakers, static_cast<size_t>(inlineCount) * kSpeakerBytes);
        if (channels > kInlineSpeakers) {
            gotArrangement_[d].reset(new MLSharedMemory);
            if (!gotArrangement_[d]->create(dir.getSegment + link_.linkName(), segmentBytes(channels)) ||
                !gotArrangement_[d]->data()) {
                mlShowMessage(dir.createFailure, "tarrow");
                gotArrangement_[d].reset();
                continue;
            }
            std::memcpy(gotArrangement_[d]->data(), a, 2 * sizeof(int32) + static_cast<size_t>(channels) * kSpeakerBytes);
        }
    }
}

void ChunkService::execute(int opcode) {
    // Without a loaded plug-in nothing runs, and the block keeps its previous results.
    if (!link_.effect()) return;
    switch (opcode) {
        case effGetChunk:
            getChunk();
            break;
        case effSetChunk:
            setChunk();
            break;
        case effSetSpeakerArrangement:
            setArrangement();
            break;
        case effGetSpeakerArrangement:
            // Both old segments are closed first, so a direction that now fits inline leaves no
            // stale segment behind.
            for (auto& segment : gotArrangement_) segment.reset();
            getArrangement();
            break;
        default:
            break;
    }
}

// Drops every chunk copy and arrangement buffer and closes all segments still held.
void ChunkService::release() {
    gotSegment_.reset();
    gotChunk_.clear();
    setChunk_.clear();
    for (auto& segment : gotArrangement_) segment.reset();
    for (auto& arrangement : setArrangement_) arrangement.clear();
}
