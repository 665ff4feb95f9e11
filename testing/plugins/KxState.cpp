// kx_state: a plug-in whose state travels as chunks (effFlagsProgramChunks).
//
// Its chunks encode the parameters (see KxStateChunk.h) and have a chosen
// size, up to many megabytes: KESTRIX_STATE_CHUNK_SIZE in the environment
// sets the size at load time (default 4096), effVendorSpecific with index
// kStateSetChunkSize and the size as value changes it. setChunk keeps the
// given bytes as they are, so the next getChunk returns them byte for byte,
// and takes the parameters from them when they form a valid chunk. Every
// chunk that passes records "getChunk|setChunk <isPreset> <size> <fnv1a>".
#include "KxStateChunk.h"
#include "TestPluginBase.h"
#include "VstExport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

    int32 getChunk(void** data, bool isPreset) override {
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

    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        const float gain = values_[curProgram_][0];
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * gain;
    }

private:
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
