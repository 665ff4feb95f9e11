// kx_needs_absent: a plug-in linked against kx_absent, a library that is not
// beside it nor anywhere the system looks: the loader refuses it before its
// entry point can run.
#include "VstAbi.h"
#include "VstExport.h"

extern "C" int kxAbsentValue();

VST_EXPORT vst::AEffect* VSTPluginMain(vst::audioMasterCallback) {
    return kxAbsentValue() ? nullptr : nullptr;
}
