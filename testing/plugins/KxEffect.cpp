// kx_effect: a stereo effect with three parameters and four programs.
//
// Its processing is a fixed formula of basic arithmetic only, so that the
// same input gives the same output bit for bit in every build:
//   s = x * gain,  y = s - drive * s*s*s / 3,  then a balance gain per channel
// with gain = 2 * Gain, drive = Drive, left = min(1, 2 - 2 * Balance),
// right = min(1, 2 * Balance).
#include "KxEffectFormula.h"
#include "TestPluginBase.h"
#include "VstExport.h"

#include <cstdio>
#include <cstring>

using namespace vst;

namespace {

// Sizes kFactoryPrograms and programs_; setProgram and getProgramNameIndexed reject indices
// outside 0 to 3.
constexpr int32 kNumPrograms = 4;

// A name of up to 31 characters plus terminator, and the three normalized values Gain, Drive and
// Balance.
struct Program {
    char name[32];
    float params[kxtest::kEffectNumParams];
};

// Starting values for each instance. Warm gives gain 1.2, drive 0.3 and both channel gains 1, so
// input 0.5 becomes s 0.6 and 0.6 - 0.3 * 0.216 / 3 = 0.5784 on both sides; Left, with Balance
// 0.25, gives left min(1, 1.5) = 1 and right 0.5.
const Program kFactoryPrograms[kNumPrograms] = {
    {"Unity", {0.5f, 0.0f, 0.5f}},
    {"Warm", {0.6f, 0.3f, 0.5f}},
    {"Left", {0.5f, 0.0f, 0.25f}},
    {"Hot", {0.9f, 0.8f, 0.5f}},
};

const char* const kParamNames[kxtest::kEffectNumParams] = {"Gain", "Drive", "Balance"};
// Gain is shown as a factor, Drive without unit, Balance as a percentage, matching the scaling in
// getParameterDisplay.
const char* const kParamLabels[kxtest::kEffectNumParams] = {"x", "", "%"};

class KxEffect : public kxtest::TestPluginBase {
public:
    explicit KxEffect(audioMasterCallback audioMaster)
        : TestPluginBase(audioMaster, "kx_effect", kNumPrograms, kxtest::kEffectNumParams) {
        // Each instance edits its own copy, so renames and parameter changes stay within it.
        std::memcpy(programs_, kFactoryPrograms, sizeof(programs_));
        setNumInputs(2);
        setNumOutputs(2);
        setUniqueID(fourCC('K', 'x', 'E', 'f'));
        setVersion(1100);
        canProcessReplacing();
        canDoubleReplacing();
    }

    void setProgram(int32 program) override {
        // Out-of-range program numbers are ignored without a log record.
        if (program < 0 || program >= kNumPrograms) return;
        curProgram_ = program;
        log_.record("program %d", program);
    }
    void setProgramName(char* name) override {
        // Renames the current program, truncating at 31 characters.
        std::snprintf(programs_[curProgram_].name, sizeof(programs_[0].name), "%s", name);
    }
    void getProgramName(char* name) override { std::strcpy(name, programs_[curProgram_].name); }
    bool getProgramNameIndexed(int32 /*category*/, int32 index, char* text) override {
        if (index < 0 || index >= kNumPrograms) return false;
        std::strcpy(text, programs_[index].name);
        return true;
    }

    void setParameter(int32 index, float value) override {
        // Out-of-range indices return before the log record; in-range values are logged with %.9g,
        // enough digits to restore any float exactly, and stored unclamped in the current program.
        if (index < 0 || index >= kxtest::kEffectNumParams) return;
        log_.record("setParameter %d %.9g", index, static_cast<double>(value));
        programs_[curProgram_].params[index] = value;
    }
    float getParameter(int32 index) override {
        if (index < 0 || index >= kxtest::kEffectNumParams) return 0.0f;
        return programs_[curProgram_].params[index];
    }
    void getParameterName(int32 index, char* text) override {
        std::strcpy(text, index >= 0 && index < kxtest::kEffectNumParams ? kParamNames[index] : "");
    }
    void getParameterLabel(int32 index, char* text) override {
        std::strcpy(text, index >= 0 && index < kxtest::kEffectNumParams ? kParamLabels[index] : "");
    }
    void getParameterDisplay(int32 index, char* text) override {
        if (index < 0 || index >= kxtest::kEffectNumParams) {
            *text = 0;
            return;
        }
        const float v = programs_[curProgram_].params[index];
        // Gain doubled, Balance times 100, Drive as stored: Gain 0.9 shows as 1.800 and Balance
        // 0.25 as 25.000.
        const double shown = index == 0 ? 2.0 * v : index == 2 ? 100.0 * v : v;
        // At most 8 characters plus terminator.
        std::snprintf(text, 9, "%.3f", shown);
    }

    VstPlugCategory getPlugCategory() override { return kPlugCategEffect; }
    int32 canDo(char* text) override {
        // 1 answers yes, -1 no and 0 unknown, as VST 2 canDo answers go.
        if (!std::strcmp(text, "receiveVstTimeInfo")) return 1;
        if (!std::strcmp(text, "receiveVstMidiEvent")) return -1;
        return 0;
    }

    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        run(inputs, outputs, frames, false);
    }
    // process adds to what the outputs already hold while processReplacing overwrites them; both
    // share run.
    void process(float** inputs, float** outputs, int32 frames) override {
        run(inputs, outputs, frames, true);
    }
    void processDoubleReplacing(double** inputs, double** outputs, int32 frames) override {
        // Gains are computed in double from the float parameters, so the 64-bit path follows the
        // same formula at double precision.
        const kxtest::EffectGains<double> g(programs_[curProgram_].params);
        for (int32 i = 0; i < frames; ++i) {
            outputs[0][i] = g.apply(inputs[0][i], 0);
            outputs[1][i] = g.apply(inputs[1][i], 1);
        }
    }

private:
    void run(float** inputs, float** outputs, int32 frames, bool accumulate) {
        // Gains are taken once per block from the current program, so a parameter change takes
        // effect from the next block.
        const kxtest::EffectGains<float> g(programs_[curProgram_].params);
        for (int32 c = 0; c < 2; ++c) {
            const float* in = inputs[c];
            float* out = outputs[c];
            for (int32 i = 0; i < frames; ++i) {
                const float y = g.apply(in[i], c);
                out[i] = accumulate ? out[i] + y : y;
            }
        }
    }

    Program programs_[kNumPrograms];
};

}  // namespace

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    // No instance is made when there is no host callback or the host answers 0 to the version
    // query.
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f)) return nullptr;
    return (new KxEffect(audioMaster))->getAeffect();
}
