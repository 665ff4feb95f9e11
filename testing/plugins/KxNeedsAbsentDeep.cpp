// kx_needs_absent_deep: a plug-in linked against kx_middle, which lies beside
// it and needs kx_absent, a library that is nowhere the system looks.
#include "VstAbi.h"
#include "VstExport.h"

extern "C" int kxMiddleValue();

VST_EXPORT vst::AEffect* VSTPluginMain(vst::audioMasterCallback) {
    return kxMiddleValue() ? nullptr : nullptr;
}
