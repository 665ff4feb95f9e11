/*
 * Resolves a VST plug-in library's entry point when it is constructed, calls that entry on demand,
 * and reports why no AEffect came out.
 */
#include "MLVSTLibrary.h"

MLVSTLibrary::MLVSTLibrary(const std::string& path, vst::audioMasterCallback hostCallback)
    : MLLibrary(path), hostCallback_(hostCallback) {
    void* entry = getProcAddress("VSTPluginMain");
    if (!entry) entry = getProcAddress("main");
    entry_ = reinterpret_cast<vst::VstPluginEntry>(entry);
}

vst::AEffect* MLVSTLibrary::createEffect() {
    // Each call runs the entry while effect_ is null and an entry exists. Once an AEffect is
    // returned, that same one is handed back without calling again.
    if (!effect_ && entry_) {
        entryCalled_ = true;
        effect_ = entry_(hostCallback_);
    }
    return effect_;
}

std::string MLVSTLibrary::failure() const {
    // The checks run in load order, so the first stage that failed is the one named.
    if (!isLoaded()) return loadError();
    if (!entry_) return kNoEntryPoint;
    if (entryCalled_ && !effect_) return kNoEffect;
    return std::string();
}
