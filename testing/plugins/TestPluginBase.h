// Common base of the test plug-ins: records every dispatcher and parameter
// call with its arguments, and every host-callback answer it receives.
#pragma once

#include "AudioEffectX.h"
#include "PluginLog.h"

namespace kxtest {

class TestPluginBase : public vst::AudioEffectX {
public:
    TestPluginBase(vst::audioMasterCallback audioMaster, const char* name, vst::int32 numPrograms,
                   vst::int32 numParams);

    // [any-thread]
    vst::VstIntPtr dispatcher(vst::int32 opcode, vst::int32 index, vst::VstIntPtr value, void* ptr,
                              float opt) override;

    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst::int32 getVendorVersion() override { return 1000; }

    // effOpen: asks the host the usual start-up questions and records each answer.
    void open() override;

    // Asks the host and records "host <opcode> <answer>"; for the string
    // questions (product, vendor, canDo) the text follows the answer.
    vst::VstIntPtr askHost(vst::int32 opcode, vst::int32 index = 0, vst::VstIntPtr value = 0,
                           void* ptr = nullptr, float opt = 0.0f);

protected:
    PluginLog log_;
    const char* name_;
};

}  // namespace kxtest
