// The proxy plug-in: the only file the host scans and loads. It carries no
// bridging logic: it loads the engine from its own folder once per process
// and asks it for a new bridged effect on every instantiation.
#include "ProxyModule.h"

#include "AudioEffect.h"
#include "MLLibrary.h"
#include "VstExport.h"

#include <mutex>

using vst::AEffect;
using vst::audioMasterCallback;

namespace {

const char kEngineFileName[] = "Z4_controller.bin";

typedef vst::AudioEffect* (*EngineEntry)(audioMasterCallback host);

std::mutex gEngineMutex;
MLLibrary* gEngine = nullptr;  // created on first use, freed when the proxy is unloaded

bool hostAnswersVersion(audioMasterCallback host) {
    return host && host(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) != 0;
}

// [any-thread] The engine library, loaded by the first call and kept, even when loading failed.
MLLibrary* engineLibrary() {
    std::lock_guard<std::mutex> lock(gEngineMutex);
    if (!gEngine) {
        const std::string folder = MLLibrary::folderOf(MLLibrary::pathOfAddress(&gEngineMutex));
        gEngine = new MLLibrary(folder + kEngineFileName);
    }
    return gEngine;
}

}  // namespace

void proxyDetach() {
    std::lock_guard<std::mutex> lock(gEngineMutex);
    delete gEngine;
    gEngine = nullptr;
}

// [any-thread] The VST 2.x entry point.
VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
    if (!hostAnswersVersion(host)) return nullptr;
    EngineEntry entry = reinterpret_cast<EngineEntry>(engineLibrary()->getProcAddress("beer2"));
    if (!entry) return nullptr;
    vst::AudioEffect* effect = entry(host);
    return effect ? effect->getAeffect() : nullptr;
}

// [any-thread] Asks the host's version like VSTPluginMain and creates nothing.
VST_EXPORT AEffect* BridgeMain(audioMasterCallback host) {
    if (host) host(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f);
    return nullptr;
}
