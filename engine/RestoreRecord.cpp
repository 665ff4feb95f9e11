#include "RestoreRecord.h"

#include "BlockTransfers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

using namespace vst;

namespace {

// An arrangement's bytes as the host gave them: the header and its speakers,
// at least the eight of the structure itself. None for a null pointer or a
// channel count no arrangement has.
std::vector<unsigned char> arrangementBytes(const VstSpeakerArrangement* a) {
    if (!a || a->numChannels < 0 || a->numChannels > kx::kMaxArrangementChannels) return {};
    const std::size_t speakers = static_cast<std::size_t>(std::max<int32>(a->numChannels, 8));
    const std::size_t bytes = offsetof(VstSpeakerArrangement, speakers) + speakers * sizeof(VstSpeakerProperties);
    std::vector<unsigned char> out(std::max(bytes, sizeof(VstSpeakerArrangement)), 0);
    const std::size_t given = offsetof(VstSpeakerArrangement, speakers) +
                              static_cast<std::size_t>(a->numChannels) * sizeof(VstSpeakerProperties);
    std::memcpy(out.data(), a, std::min(given, out.size()));
    return out;
}

}  // namespace

void RestoreRecord::sampleRate(float rate) {
    std::lock_guard<std::mutex> guard(lock_);
    state_.hasSampleRate = true;
    state_.sampleRate = rate;
    ++state_.version;
}

void RestoreRecord::blockSize(std::int32_t frames) {
    std::lock_guard<std::mutex> guard(lock_);
    state_.hasBlockSize = true;
    state_.blockSize = frames;
    ++state_.version;
}

void RestoreRecord::precision(std::int32_t precision) {
    std::lock_guard<std::mutex> guard(lock_);
    state_.hasPrecision = true;
    state_.precision = precision;
    ++state_.version;
}

void RestoreRecord::arrangement(const VstSpeakerArrangement* input, const VstSpeakerArrangement* output) {
    std::vector<unsigned char> in = arrangementBytes(input), out = arrangementBytes(output);
    std::lock_guard<std::mutex> guard(lock_);
    state_.hasArrangement = true;
    state_.arrangement[0].swap(in);
    state_.arrangement[1].swap(out);
    ++state_.version;
}

void RestoreRecord::chunk(const unsigned char* data, std::size_t size, bool isPreset) {
    std::vector<unsigned char> copy(data, data + size);
    std::lock_guard<std::mutex> guard(lock_);
    // The chunk holds the plug-in's whole state (a preset: its program's):
    // the parameters and program set before it are in it.
    state_.chunk.swap(copy);
    state_.chunkIsPreset = isPreset;
    state_.programBeforeChunk = lastProgram_;
    state_.programAfterChunk = -1;
    state_.parameters.clear();
    ++state_.version;
}

void RestoreRecord::program(std::int32_t program) {
    std::lock_guard<std::mutex> guard(lock_);
    lastProgram_ = program;
    state_.programAfterChunk = program;
    ++state_.version;
}

void RestoreRecord::parameter(std::int32_t index, float value) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Parameter>& list = state_.parameters;
    const std::int32_t program = state_.programAfterChunk;
    // A parameter set again (in the same program) moves to the end with its
    // new value: the list stays in the order of the last changes.
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const Parameter& p) { return p.index == index && p.program == program; });
    if (same != list.end()) list.erase(same);
    list.push_back({program, index, value});
    ++state_.version;
}

RestoreRecord::Snapshot RestoreRecord::snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}
