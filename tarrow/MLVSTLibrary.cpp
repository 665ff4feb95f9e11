#include "MLVSTLibrary.h"

MLVSTLibrary::MLVSTLibrary(const std::string& path, vst::audioMasterCallback hostCallback)
    : MLLibrary(path), hostCallback_(hostCallback) {
    void* entry = getProcAddress("VSTPluginMain");
    if (!entry) entry = getProcAddress("main");
    entry_ = reinterpret_cast<vst::VstPluginEntry>(entry);
}

vst::AEffect* MLVSTLibrary::createEffect() {
    if (!effect_ && entry_) effect_ = entry_(hostCallback_);
    return effect_;
}
