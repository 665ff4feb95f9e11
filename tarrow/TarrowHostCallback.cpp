#include "TarrowHostCallback.h"

#include "HostedPlugin.h"

#include <cstring>

using namespace kx;

namespace {

void copyHostText(const std::string& text, void* ptr) {
    const std::string answer = text.empty() ? "?" : text;
    std::strncpy(static_cast<char*>(ptr), answer.c_str(), vst::kVstMaxProductStrLen - 1);
    static_cast<char*>(ptr)[vst::kVstMaxProductStrLen - 1] = 0;
}

}  // namespace

void tarrowAttachDefaults(HostedPlugin& link) {
    vst::VstTimeInfo time{};
    time.sampleRate = 44100.0;
    time.tempo = 120.0;
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    time.flags = vst::kVstTempoValid | vst::kVstTimeSigValid;
    link.block().write(block::TimeInfo, &time, sizeof(time));
}

vst::VstIntPtr VSTCALLBACK tarrowHostCallback(vst::AEffect* effect, vst::int32 opcode, vst::int32 /*index*/,
                                              vst::VstIntPtr /*value*/, void* ptr, float /*opt*/) {
    HostedPlugin* link = HostedPlugin::forEffect(effect);
    if (!link || !link->block().valid()) {
        if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
        return opcode == vst::audioMasterCanDo ? 1 : 0;
    }
    const PluginBlockView& b = link->block();
    b.set(block::LastHostCallbackOpcode, opcode);
    switch (opcode) {
        case vst::audioMasterVersion: {
            const std::int32_t version = b.get(block::HostVersion);
            return version >= 2000 ? version : vst::kVstVersion;
        }
        case vst::audioMasterGetSampleRate:
            if (b.get(block::SampleRate) == 0.0f) b.set(block::SampleRate, 48000.0f);
            return static_cast<vst::VstIntPtr>(b.get(block::SampleRate));
        case vst::audioMasterGetBlockSize:
            return b.get(block::BlockFrames);
        case vst::audioMasterGetVendorString:
            if (!ptr) return 0;
            copyHostText(b.text(block::HostVendor), ptr);
            return 1;
        case vst::audioMasterGetProductString:
            if (!ptr) return 0;
            copyHostText(b.text(block::HostProduct), ptr);
            return 1;
        case vst::audioMasterGetVendorVersion:
            return b.get(block::HostVendorVersion);
        case vst::audioMasterGetLanguage:
            return b.get(block::HostLanguage);
        default:
            return 0;
    }
}
