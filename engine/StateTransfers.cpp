// Chunks and speaker arrangements of the bridged effect. Their payloads are
// larger than the shared block: each travels in a segment made for one call
// ("SCB"/"GCB" + link name for chunks, "_effSSAIn"/"_effSSAOut"/"_effGSAIn"/
// "_effGSAOut" + link name for arrangements of more than 8 channels). Buffers
// handed to the host belong to the effect until the next call of the same kind.
//
// Every size and channel count read from the shared block is checked before it
// sizes a mapping or a copy: the segment must map at that size (a mapping
// never reaches beyond its object), and a channel count outside 0 to
// kMaxArrangementChannels is refused as the mark of a broken peer.
#include "StateTransfers.h"

#include "BlockTransfers.h"

#include "MLLog.h"
#include "MLMessage.h"
#include "MLSharedMemory.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using namespace kx;
using namespace vst;

namespace {

const int kGetChunkTimeoutMs = 90000;
const int kQuietGetChunkTimeoutMs = 5000;
const int32 kQuietChunkPlugin = fourCC('0', '7', '3', '1');
const int32 kNoArrangementPlugin = fourCC('G', 'A', 'R', 'a');
const int32 kNoArrangement = -102;
const int kInlineSpeakers = 8;
const size_t kSpeakerBytes = sizeof(VstSpeakerProperties);
const size_t kArrangementBytes = sizeof(VstSpeakerArrangement);

// Bytes of an arrangement of n channels in a segment: n records and a full
// inline-size arrangement.
int arrangementSegmentBytes(int32 channels) {
    return static_cast<int>(static_cast<size_t>(channels) * kSpeakerBytes + kArrangementBytes);
}

struct InlineArrangement {
    block::BytesField area;
    const char* setSegment;
};
const InlineArrangement kInput{block::InputArrangement, "_effSSAIn"};
const InlineArrangement kOutput{block::OutputArrangement, "_effSSAOut"};

}  // namespace

struct StateTransfers::ChunkState {
    std::vector<unsigned char> handedChunk;    // the last chunk given to the host
    std::vector<unsigned char> fallbackChunk;  // the last chunk got successfully
    std::vector<unsigned char> givenChunk;     // the last chunk the host set
    std::vector<unsigned char> handedArrangement[2];
};

StateTransfers::StateTransfers(EffectLink& link, ForwardedCalls& frames, LinkRestart& restart, LinkDoor& door)
    : effectLink_(link), door_(door), block_(link.blockView()), pluginUniqueId_(link.pluginUniqueId()),
      dispatchLock_(frames.dispatchLock()), dispatcherCall_(frames.dispatcherCaller()), restart_(restart) {}

StateTransfers::~StateTransfers() = default;

void StateTransfers::releaseTransfers() { chunks_.reset(); }

int32 StateTransfers::getChunk(void** data, bool isPreset) {
    if (data) *data = nullptr;
    if (!dispatcherCall_ || !data) return 0;
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    if (!chunks_) chunks_.reset(new ChunkState);
    ChunkState& s = *chunks_;
    block_.set(block::GetChunkSize, 0);
    block_.set(block::IsPreset, isPreset ? 1 : 0);
    block_.set(block::DispatcherBoolResult, 0);

    const bool replied = pluginUniqueId_ == kQuietChunkPlugin
                             ? dispatcherCall_->sendSilent(effGetChunk, kQuietGetChunkTimeoutMs)
                             : dispatcherCall_->send(effGetChunk, kGetChunkTimeoutMs);
    auto fallback = [&]() -> int32 {
        if (s.fallbackChunk.empty()) return 0;
        s.handedChunk = s.fallbackChunk;
        *data = s.handedChunk.data();
        return static_cast<int32>(s.handedChunk.size());
    };
    if (!replied) return fallback();
    switch (takeChunk(block_, linkName(), s.handedChunk)) {
    case TransferResult::Taken: break;
    case TransferResult::Unreadable:
        mlShowMessage("\ngetChunk() - failed to open buffer.", "Kestrix");
        return fallback();
    default: return 0;
    }
    s.fallbackChunk = s.handedChunk;
    if (restart_.recording() && !door_.relinking())
        restart_.record().chunk(s.handedChunk.data(), s.handedChunk.size(), isPreset);
    *data = s.handedChunk.data();
    return static_cast<int32>(s.handedChunk.size());
}

int32 StateTransfers::setChunk(void* data, int32 byteSize, bool isPreset) {
    if (!dispatcherCall_) return 0;
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::SetChunkSize, byteSize);
    block_.set(block::IsPreset, isPreset ? 1 : 0);
    block_.set(block::DispatcherValue, 0);
    if (byteSize <= 0 || !data) return 0;
    if (!chunks_) chunks_.reset(new ChunkState);

    mlDiagnostic("clearing setchunk buffer...\n");
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    chunks_->givenChunk.assign(bytes, bytes + byteSize);
    MLSharedMemory segment;
    if (!segment.create("SCB" + linkName(), byteSize) || !segment.data()) {
        mlShowMessage("\n!shared_data2[ ML_SHARED_MEMORY_SET_CHUNK]->create failed.", "Kestrix");
        mlShowMessage("\nsetChunk() - failed to create buffer.", "Kestrix");
        return 0;
    }
    std::memcpy(segment.data(), chunks_->givenChunk.data(), static_cast<size_t>(byteSize));
    dispatcherCall_->sendSilent(effSetChunk, kWaitForever);
    if (restart_.recording() && !door_.relinking())
        restart_.record().chunk(chunks_->givenChunk.data(), chunks_->givenChunk.size(), isPreset);
    return block_.get(block::DispatcherValue);
}

bool StateTransfers::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) {
    if (!dispatcherCall_) return false;
    if (restart_.recording() && !door_.relinking()) restart_.record().arrangement(input, output);
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    MLSharedMemory segments[2];
    const InlineArrangement* which[2] = {&kInput, &kOutput};
    VstSpeakerArrangement* given[2] = {input, output};
    for (int d = 0; d < 2; ++d) {
        unsigned char* area = block_.bytes(which[d]->area);
        std::memset(area, 0, kArrangementBytes);
        std::memcpy(area, &kNoArrangement, sizeof(kNoArrangement));
        VstSpeakerArrangement* a = given[d];
        if (!a) continue;
        const int32 channels = a->numChannels;
        if (channels < 0 || channels > kMaxArrangementChannels) continue;  // not an arrangement
        std::memcpy(area, &a->type, sizeof(int32));
        std::memcpy(area + sizeof(int32), &channels, sizeof(int32));
        const int inlineCount = channels < kInlineSpeakers ? channels : kInlineSpeakers;
        std::memcpy(area + 2 * sizeof(int32), a->speakers, static_cast<size_t>(inlineCount) * kSpeakerBytes);
        if (channels > kInlineSpeakers) {
            const int bytes = arrangementSegmentBytes(channels);
            if (segments[d].create(which[d]->setSegment + linkName(), bytes) && segments[d].data())
                std::memcpy(segments[d].data(), a, 2 * sizeof(int32) + static_cast<size_t>(channels) * kSpeakerBytes);
        }
    }
    dispatcherCall_->send(effSetSpeakerArrangement, kWaitForever);
    return block_.flag(block::DispatcherBoolResult);
}

bool StateTransfers::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) {
    if (!dispatcherCall_ || pluginUniqueId_ == kNoArrangementPlugin) return false;
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    if (!chunks_) chunks_.reset(new ChunkState);
    const InlineArrangement* which[2] = {&kInput, &kOutput};
    VstSpeakerArrangement** out[2] = {input, output};
    int32 hostType[2];
    for (int d = 0; d < 2; ++d) {
        block_.clear(which[d]->area);
        hostType[d] = (out[d] && *out[d]) ? (*out[d])->type : kNoArrangement;
    }
    block_.set(block::DispatcherBoolResult, 0);
    dispatcherCall_->send(effGetSpeakerArrangement, kWaitForever);
    if (!block_.flag(block::DispatcherBoolResult)) return false;

    for (int d = 0; d < 2; ++d) {
        if (!out[d]) continue;
        std::vector<unsigned char>& buffer = chunks_->handedArrangement[d];
        switch (takeSpeakerArrangement(block_, d == 1, linkName(), hostType[d], buffer)) {
        case TransferResult::Absent: continue;
        case TransferResult::Taken: break;
        case TransferResult::Unreadable:
            if (d == 1) mlShowMessage("failed to open _effGSAOut", "Kestrix 1.75d3");
            return false;
        case TransferResult::Refused: return false;  // a broken peer
        }
        *out[d] = reinterpret_cast<VstSpeakerArrangement*>(buffer.data());
    }
    return true;
}
