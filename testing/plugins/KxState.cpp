// kx_state: a plug-in whose state travels as chunks (effFlagsProgramChunks),
// and which keeps the speaker arrangements it is given.
//
// Its chunks encode the parameters (see KxStateChunk.h) and have a chosen
// size, up to many megabytes: KESTRIX_STATE_CHUNK_SIZE in the environment
// sets the size at load time (default 4096), effVendorSpecific with index
// kStateSetChunkSize and the size as value changes it. setChunk keeps the
// given bytes as they are, so the next getChunk returns them byte for byte,
// and takes the parameters from them when they form a valid chunk. Every
// chunk that passes records "getChunk|setChunk <isPreset> <size> <fnv1a>".
// With KESTRIX_STATE_CHECK_SET_CHUNK set, each getChunk first checks that the
// data of the last setChunk is still what it was given ("set chunk intact
// 1|0"): the bridge keeps the chunk it hands over valid until the next
// setChunk, for plug-ins that keep the pointer. (A host need not do so.) KESTRIX_STATE_HANG_GETCHUNK=<n> makes the n-th
// getChunk (from 1) hang for 200 s.
// setSpeakerArrangement keeps copies of both arrangements (any channel count)
// and records "arrangement <in type> <in channels> <in fnv1a> <out ...>";
// getSpeakerArrangement hands them back. KESTRIX_STATE_BAD_ARRANGEMENT=1
// makes it hand back an output arrangement claiming a million channels.
// Audio: each output is its input times parameter 0 of the current program;
// effCanDo(kStateCrashInNextBlock) makes the next block crash.
#include "KxStateChunk.h"
#include "TestPluginBase.h"
#include "VstExport.h"

#include <atomic>
#include <string>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace vst;
using kxtest::kStateNumParams;
using kxtest::kStateNumPrograms;

namespace {

class KxState : public kxtest::TestPluginBase {
public:
    explicit KxState(audioMasterCallback audioMaster)
        : TestPluginBase(audioMaster, "kx_state", kStateNumPrograms, kStateNumParams) {
        setNumInputs(2);
        setNumOutputs(2);
        setUniqueID(fourCC('K', 'x', 'S', 't'));
        setVersion(1100);
        canProcessReplacing();
        programsAreChunks();
        if (const char* s = std::getenv("KESTRIX_STATE_CHUNK_SIZE")) {
            const long v = std::strtol(s, nullptr, 10);
            if (v > 0) chunkSize_ = static_cast<size_t>(v);
        }
        if (const char* s = std::getenv("KESTRIX_STATE_HANG_GETCHUNK")) hangAt_ = std::atoi(s);
        badArrangement_ = std::getenv("KESTRIX_STATE_BAD_ARRANGEMENT") != nullptr;
        checkSetChunk_ = std::getenv("KESTRIX_STATE_CHECK_SET_CHUNK") != nullptr;
        for (int p = 0; p < kStateNumPrograms; ++p)
            for (int i = 0; i < kStateNumParams; ++i) values_[p][i] = 0.1f * static_cast<float>(i + 1 + p);
    }

    void setParameter(int32 index, float value) override {
        if (index < 0 || index >= kStateNumParams) return;
        log_.record("setParameter %d %.9g", index, static_cast<double>(value));
        values_[curProgram_][index] = value;
        chunkValid_ = false;
    }
    float getParameter(int32 index) override {
        return index >= 0 && index < kStateNumParams ? values_[curProgram_][index] : 0.0f;
    }
    void getParameterName(int32 index, char* text) override {
        std::snprintf(text, 9, "State%d", index);
    }
    void getProgramName(char* name) override { std::snprintf(name, 25, "State program %d", curProgram_); }

    VstIntPtr vendorSpecific(int32 index, VstIntPtr value, void*, float) override {
        if (index != kxtest::kStateSetChunkSize || value <= 0) return 0;
        chunkSize_ = static_cast<size_t>(value);
        chunkValid_ = false;
        return 1;
    }

    int32 canDo(char* text) override {
        if (!text || std::strcmp(text, kxtest::kStateCrashInNextBlock) != 0) return 0;
        crashInNextBlock_ = true;
        return 1;
    }

    int32 getChunk(void** data, bool isPreset) override {
        if (++getChunkCalls_ == hangAt_) std::this_thread::sleep_for(std::chrono::seconds(200));
        if (checkSetChunk_ && lastGiven_)
            log_.record("set chunk intact %d", kxtest::fnv1a(lastGiven_, lastGivenSize_) == lastGivenHash_ ? 1 : 0);
        if (!chunkValid_ || chunkIsPreset_ != isPreset || chunk_.size() != chunkSize_) {
            const float* values = isPreset ? values_[curProgram_] : &values_[0][0];
            const int count = isPreset ? kStateNumParams : kStateNumParams * kStateNumPrograms;
            chunk_ = kxtest::makeStateChunk(chunkSize_, isPreset, curProgram_, values, count);
            chunkIsPreset_ = isPreset;
            chunkValid_ = true;
        }
        *data = chunk_.data();
        log_.record("getChunk %d %llu %08x", isPreset ? 1 : 0,
                    static_cast<unsigned long long>(chunk_.size()),
                    static_cast<unsigned>(kxtest::fnv1a(chunk_.data(), chunk_.size())));
        return static_cast<int32>(chunk_.size());
    }

    int32 setChunk(void* data, int32 byteSize, bool isPreset) override {
        if (!data || byteSize <= 0) {
            log_.record("setChunk %d %d rejected", isPreset ? 1 : 0, byteSize);
            return 0;
        }
        const unsigned char* p = static_cast<const unsigned char*>(data);
        lastGiven_ = p;
        lastGivenSize_ = static_cast<size_t>(byteSize);
        lastGivenHash_ = kxtest::fnv1a(p, lastGivenSize_);
        chunk_.assign(p, p + byteSize);
        chunkSize_ = chunk_.size();
        chunkIsPreset_ = isPreset;
        chunkValid_ = true;
        // Take the parameters when the bytes form a chunk of ours.
        if (byteSize >= 24 && kxtest::getU32(p) == kxtest::kStateMagic) {
            const int program = static_cast<int>(kxtest::getU32(p + 16));
            const int count = static_cast<int>(kxtest::getU32(p + 20));
            const int expected = isPreset ? kStateNumParams : kStateNumParams * kStateNumPrograms;
            if (count == expected && byteSize >= 24 + 4 * count && program >= 0 &&
                program < kStateNumPrograms) {
                float* target = isPreset ? values_[program] : &values_[0][0];
                for (int i = 0; i < count; ++i) {
                    const std::uint32_t bits = kxtest::getU32(p + 24 + 4 * i);
                    std::memcpy(&target[i], &bits, 4);
                }
                curProgram_ = program;
            }
        }
        log_.record("setChunk %d %d %08x", isPreset ? 1 : 0, byteSize,
                    static_cast<unsigned>(kxtest::fnv1a(chunk_.data(), chunk_.size())));
        return 1;
    }

    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override {
        keep(input, &arrangement_[0]);
        keep(output, &arrangement_[1]);
        log_.record("arrangement %s %s", describe(arrangement_[0]).c_str(), describe(arrangement_[1]).c_str());
        return true;
    }
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) override {
        if (arrangement_[0].empty() && arrangement_[1].empty()) return false;
        *input = arrangement_[0].empty() ? nullptr : reinterpret_cast<VstSpeakerArrangement*>(arrangement_[0].data());
        *output = arrangement_[1].empty() ? nullptr : reinterpret_cast<VstSpeakerArrangement*>(arrangement_[1].data());
        if (badArrangement_ && *output) (*output)->numChannels = 1000000;
        return true;
    }

    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        if (crashInNextBlock_) crash();
        const float gain = values_[curProgram_][0];
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * gain;
    }

private:
    // The crash is deliberate: no sanitizer report for it.
    __attribute__((no_sanitize("undefined"))) static void crash() {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    static void keep(const VstSpeakerArrangement* a, std::vector<unsigned char>* to) {
        to->clear();
        if (!a || a->numChannels < 0) return;
        const size_t records = static_cast<size_t>(a->numChannels > 8 ? a->numChannels : 8);
        const size_t bytes = 8 + records * sizeof(VstSpeakerProperties);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
        to->assign(p, p + 8 + static_cast<size_t>(a->numChannels) * sizeof(VstSpeakerProperties));
        to->resize(bytes, 0);
    }
    static std::string describe(const std::vector<unsigned char>& a) {
        if (a.empty()) return "none";
        const VstSpeakerArrangement* v = reinterpret_cast<const VstSpeakerArrangement*>(a.data());
        char text[64];
        std::snprintf(text, sizeof(text), "%d %d %08x", v->type, v->numChannels,
                      static_cast<unsigned>(kxtest::fnv1a(v->speakers, static_cast<size_t>(v->numChannels) *
                                                                           sizeof(VstSpeakerProperties))));
        return text;
    }

    std::vector<unsigned char> arrangement_[2];
    bool badArrangement_ = false;
    std::atomic<bool> crashInNextBlock_{false};
    bool checkSetChunk_ = false;
    int getChunkCalls_ = 0, hangAt_ = 0;
    const unsigned char* lastGiven_ = nullptr;
    size_t lastGivenSize_ = 0;
    std::uint32_t lastGivenHash_ = 0;
    float values_[kStateNumPrograms][kStateNumParams];
    size_t chunkSize_ = 4096;
    std::vector<unsigned char> chunk_;
    bool chunkValid_ = false;
    bool chunkIsPreset_ = false;
};

}  // namespace

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f)) return nullptr;
    return (new KxState(audioMaster))->getAeffect();
}
