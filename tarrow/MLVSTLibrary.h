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

    // Why the library gave no effect: the loader's own message when it could
    // not be loaded, kNoEntryPoint, or kNoEffect when its entry point was
    // called and returned null; empty when it gave one or was not asked.
    std::string failure() const;
    static constexpr const char kNoEntryPoint[] = "it has no VST entry point (VSTPluginMain or main)";
    static constexpr const char kNoEffect[] = "its entry point returned no effect";

private:
    vst::audioMasterCallback hostCallback_;
    vst::VstPluginEntry entry_ = nullptr;
    vst::AEffect* effect_ = nullptr;
    bool entryCalled_ = false;
};
