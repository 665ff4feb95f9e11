// The engine library's entries, found by name by the proxy.
#include "BridgedEffect.h"
#include "VstExport.h"

#include <new>

// The retired entry: creates nothing.
VST_EXPORT void* beer(void*, void*, void*) { return nullptr; }

// [any-thread] A new bridged effect for the host whose callback is given.
VST_EXPORT vst::AudioEffect* beer2(vst::audioMasterCallback host) {
    return new (std::nothrow) BridgedEffect(host);
}
