// The engine library's entries, found by name by the proxy.
#include "BridgedEffect.h"
#include "BundleLocation.h"
#include "VstExport.h"

#include <new>

// The retired entry: creates nothing.
VST_EXPORT void* beer(void*, void*, void*) { return nullptr; }

// [any-thread] A new bridged effect for the host whose callback is given. Its
// bundle is the one of the proxy that calls (BundleLocation.h).
VST_EXPORT vst::AudioEffect* beer2(vst::audioMasterCallback host) {
    kx::noteEntryCaller(__builtin_return_address(0));
    vst::AudioEffect* effect = new (std::nothrow) BridgedEffect(host);
    kx::noteEntryCaller(nullptr);
    return effect;
}
