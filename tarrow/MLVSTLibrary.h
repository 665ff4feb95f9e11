// A loaded VST 2.x plug-in library: the entry point ("VSTPluginMain", else
// "main"), the host callback to hand it, and the AEffect it returned.
#pragma once

#include "MLLibrary.h"
#include "VstAbi.h"

class MLVSTLibrary : public MLLibrary {
public:
    MLVSTLibrary(const std::string& path, vst::audioMasterCallback hostCallback);

    vst::VstPluginEntry entry() const { return entry_; }
    // Calls the entry with the host callback once; null without an entry.
    vst::AEffect* createEffect();
    vst::AEffect* effect() const { return effect_; }
    vst::audioMasterCallback hostCallback() const { return hostCallback_; }

private:
    vst::audioMasterCallback hostCallback_;
    vst::VstPluginEntry entry_ = nullptr;
    vst::AEffect* effect_ = nullptr;
};
