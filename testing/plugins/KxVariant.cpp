// kx_variant: the effect of kx_effect's shape with one trait changed, chosen
// at build time, for the paths of plug-in loading:
//   KX_VARIANT_SHELL      reports the shell category (effGetPlugCategory 10)
//   KX_VARIANT_NO_ID      has unique ID 0
//   KX_VARIANT_BOOTSTRAP  also exports "KestrixBootstrap": must never be bridged
//   KX_VARIANT_MAIN_ONLY  exports its entry as "main" only, as old plug-ins do
#include "TestPluginBase.h"
#include "VstExport.h"

#include <cstring>

using namespace vst;

namespace {

class KxVariant : public kxtest::TestPluginBase {
public:
    explicit KxVariant(audioMasterCallback audioMaster) : TestPluginBase(audioMaster, KX_VARIANT_NAME, 1, 1) {
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing();
        setVersion(1100);
#ifdef KX_VARIANT_NO_ID
        setUniqueID(0);
#else
        setUniqueID(fourCC('K', 'x', 'V', 'a'));
#endif
    }
    VstPlugCategory getPlugCategory() override {
#ifdef KX_VARIANT_SHELL
        return kPlugCategShell;
#else
        return kPlugCategEffect;
#endif
    }
    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        for (int c = 0; c < 2; ++c) std::memcpy(outputs[c], inputs[c], sizeof(float) * frames);
    }
};

AEffect* createVariant(audioMasterCallback audioMaster) {
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f)) return nullptr;
    return (new KxVariant(audioMaster))->getAeffect();
}

}  // namespace

#ifdef KX_VARIANT_MAIN_ONLY
// Exported under the name "main" by the build (a linker alias), since C++
// reserves that name for programs.
VST_EXPORT AEffect* kxMainEntry(audioMasterCallback audioMaster) { return createVariant(audioMaster); }
#else
VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) { return createVariant(audioMaster); }
#endif

#ifdef KX_VARIANT_BOOTSTRAP
VST_EXPORT int KestrixBootstrap() { return 1; }
#endif
