// The tarrow's side of chunks and speaker arrangements. The segments it
// creates ("GCB", "_effGSAIn", "_effGSAOut" + link name) stay open until its
// next call of the same kind, so that the engine can open them after the
// reply; the chunk given to the plug-in stays valid until the next setChunk.
#include "ChunkService.h"

#include "HostedPlugin.h"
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

const int32 kNoArrangement = -102;
const int kInlineSpeakers = 8;
const int kMaxArrangementChannels = 4096;
const size_t kSpeakerBytes = sizeof(VstSpeakerProperties);
const size_t kArrangementBytes = sizeof(VstSpeakerArrangement);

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

int segmentBytes(int32 channels) {
    return static_cast<int>(static_cast<size_t>(channels) * kSpeakerBytes + kArrangementBytes);
}

}  // namespace

struct HostedPlugin::ChunkState {
    std::unique_ptr<MLSharedMemory> gotSegment;
    std::vector<unsigned char> gotChunk;
    std::vector<unsigned char> setChunk;
    std::unique_ptr<MLSharedMemory> gotArrangement[2];
    std::vector<unsigned char> setArrangement[2];
};
void HostedPlugin::ChunkStateDeleter::operator()(ChunkState* state) const { delete state; }

namespace {

void getChunk(HostedPlugin& link, HostedPlugin::ChunkState& s) {
    const PluginBlockView b = link.block();
    s.gotSegment.reset();
    s.gotChunk.clear();
    b.set(block::GetChunkSize, 0);
    void* data = nullptr;
    const VstIntPtr size = link.dispatch(effGetChunk, b.get(block::IsPreset), 0, &data);
    if (size < 1 || size > 0x7FFFFFFF || !data) {
        b.set(block::DispatcherBoolResult, 0);
        return;
    }
    b.set(block::GetChunkSize, static_cast<std::int32_t>(size));
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    s.gotChunk.assign(bytes, bytes + size);
    s.gotSegment.reset(new MLSharedMemory);
    if (!s.gotSegment->create("GCB" + link.linkName(), static_cast<int>(size)) || !s.gotSegment->data()) {
        char text[128];
        std::snprintf(text, sizeof(text), "Failed to create buffer for getChunk :-(, error %d", errno);
        mlShowMessage(text, "Kestrix 1.75d3");
        s.gotSegment.reset();
        b.set(block::DispatcherBoolResult, 0);
        return;
    }
    std::memcpy(s.gotSegment->data(), s.gotChunk.data(), s.gotChunk.size());
    b.set(block::DispatcherBoolResult, 1);
}

void setChunk(HostedPlugin& link, HostedPlugin::ChunkState& s) {
    const PluginBlockView b = link.block();
    const bool console = b.flag(block::EffSetChunkCompatibility);
    if (console) tarrow::allocateConsole();
    const std::int32_t size = b.get(block::SetChunkSize);
    if (size > 0) {
        b.set(block::DispatcherValue, 0);
        s.setChunk.clear();
        MLSharedMemory segment;
        if (!segment.open("SCB" + link.linkName(), size)) mlShowMessage("\neffSetChunk: failed to open buffer.", "tarrow");
        if (!segment.data()) {
            mlShowMessage("\n!shared_data2[ ML_SHARED_MEMORY_SET_CHUNK ]->getData().", "tarrow");
        } else {
            s.setChunk.assign(segment.data(), segment.data() + size);
            segment.close();
            const VstIntPtr result =
                link.dispatch(effSetChunk, b.get(block::IsPreset), size, s.setChunk.data());
            b.set(block::DispatcherValue, static_cast<std::int32_t>(result));
        }
    }
    if (console) tarrow::freeConsole();
}

// The arrangement of one direction the engine wrote, or null.
VstSpeakerArrangement* arrangementFromEngine(HostedPlugin& link, HostedPlugin::ChunkState& s, int d) {
    const PluginBlockView b = link.block();
    const Direction& dir = kDirections[d];
    const unsigned char* area = b.bytes(dir.area);
    int32 type, channels;
    std::memcpy(&type, area, sizeof(type));
    std::memcpy(&channels, area + sizeof(int32), sizeof(channels));
    if (type == kNoArrangement || channels < 0 || channels > kMaxArrangementChannels) return nullptr;
    std::vector<unsigned char>& buffer = s.setArrangement[d];
    if (channels <= kInlineSpeakers) {
        buffer.assign(area, area + kArrangementBytes);
    } else {
        const int bytes = segmentBytes(channels);
        MLSharedMemory segment;
        if (!segment.open(dir.setSegment + link.linkName(), bytes) || !segment.data()) {
            mlShowMessage(dir.openFailure, "tarrow");
            return nullptr;
        }
        buffer.assign(segment.data(), segment.data() + bytes);
    }
    VstSpeakerArrangement* a = reinterpret_cast<VstSpeakerArrangement*>(buffer.data());
    a->numChannels = channels;  // the count the buffer holds
    return a;
}

void setArrangement(HostedPlugin& link, HostedPlugin::ChunkState& s) {
    VstSpeakerArrangement* input = arrangementFromEngine(link, s, 0);
    VstSpeakerArrangement* output = arrangementFromEngine(link, s, 1);
    const VstIntPtr result = link.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(input), output);
    link.block().set(block::DispatcherBoolResult, result ? 1 : 0);
}

void getArrangement(HostedPlugin& link, HostedPlugin::ChunkState& s) {
    const PluginBlockView b = link.block();
    VstSpeakerArrangement* given[2] = {nullptr, nullptr};
    const VstIntPtr result =
        link.dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&given[0]), &given[1]);
    b.set(block::DispatcherBoolResult, result ? 1 : 0);
    if (!result) return;
    for (int d = 0; d < 2; ++d) {
        const Direction& dir = kDirections[d];
        unsigned char* area = b.bytes(dir.area);
        const VstSpeakerArrangement* a = given[d];
        if (!a || a->numChannels < 0 || a->numChannels > kMaxArrangementChannels) {
            std::memcpy(area, &kNoArrangement, sizeof(kNoArrangement));
            continue;
        }
        const int32 channels = a->numChannels;
        std::memcpy(area, &a->type, sizeof(int32));
        std::memcpy(area + sizeof(int32), &channels, sizeof(int32));
        const int inlineCount = channels < kInlineSpeakers ? channels : kInlineSpeakers;
        std::memcpy(area + 2 * sizeof(int32), a->speakers, static_cast<size_t>(inlineCount) * kSpeakerBytes);
        if (channels > kInlineSpeakers) {
            s.gotArrangement[d].reset(new MLSharedMemory);
            if (!s.gotArrangement[d]->create(dir.getSegment + link.linkName(), segmentBytes(channels)) ||
                !s.gotArrangement[d]->data()) {
                mlShowMessage(dir.createFailure, "tarrow");
                s.gotArrangement[d].reset();
                continue;
            }
            std::memcpy(s.gotArrangement[d]->data(), a, 2 * sizeof(int32) + static_cast<size_t>(channels) * kSpeakerBytes);
        }
    }
}

}  // namespace

void executeChunkCall(HostedPlugin& link, int opcode) {
    if (!link.effect()) return;
    if (!link.chunkState()) link.chunkState().reset(new HostedPlugin::ChunkState);
    HostedPlugin::ChunkState& s = *link.chunkState();
    switch (opcode) {
        case effGetChunk:
            getChunk(link, s);
            break;
        case effSetChunk:
            setChunk(link, s);
            break;
        case effSetSpeakerArrangement:
            setArrangement(link, s);
            break;
        case effGetSpeakerArrangement:
            for (auto& segment : s.gotArrangement) segment.reset();
            getArrangement(link, s);
            break;
        default:
            break;
    }
}

void releaseChunkTransfers(HostedPlugin& link) { link.chunkState().reset(); }
