/*
 * The entry point checks that the host answers audioMasterVersion, records this module's path, and
 * asks loadCompanionCore for the core's gain function. If that fails it records the reason and
 * returns no effect. Otherwise it builds a stereo effect that multiplies every input sample by the
 * gain.
 */
#include "KxCompanion.h"

#include "TestPluginBase.h"
#include "VstExport.h"

using namespace vst;

namespace {

class KxCompanion : public kxtest::TestPluginBase {
public:
    KxCompanion(audioMasterCallback audioMaster, kxtest::CompanionGain gain)
        : TestPluginBase(audioMaster, "kx_companion", 1, 1), gain_(gain) {
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing();
        setVersion(1100);
        setUniqueID(fourCC('K', 'x', 'C', 'o'));
    }
    VstPlugCategory getPlugCategory() override { return kPlugCategEffect; }
    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        // The core is asked once per block, so every sample of the block gets the same gain.
        const float gain = gain_();
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * gain;
    }

private:
    kxtest::CompanionGain gain_;
};

}  // namespace

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f)) return nullptr;
    kxtest::PluginLog log("kx_companion");
    const std::string module = kxtest::companionModulePath();
    log.record("module %s", module.c_str());
    std::string why;
    const kxtest::CompanionGain gain = kxtest::loadCompanionCore(module, &why);
    // No effect is built without the core, so the effect never holds a null gain_.
    if (!gain) {
        log.record("core missing: %s", why.c_str());
        return nullptr;
    }
    return (new KxCompanion(audioMaster, gain))->getAeffect();
}
