/*
 * Each dispatcher call and each host answer asked for through askHost becomes one log record, so a
 * test can compare what the host sent and answered. open() queries the host in a fixed order, and
 * the name strings answer with the name given at construction.
 */
#include "TestPluginBase.h"

#include "MLProcess.h"

#include <cstring>

namespace kxtest {

TestPluginBase::TestPluginBase(vst::audioMasterCallback audioMaster, const char* name,
                               vst::int32 numPrograms, vst::int32 numParams)
    : AudioEffectX(audioMaster, numPrograms, numParams), log_(name), name_(name) {
    // Records the loading process's id, so a test can tie later records to that process.
    log_.record("load pid %u", static_cast<unsigned>(mlCurrentProcessId()));
}

vst::VstIntPtr TestPluginBase::dispatcher(vst::int32 opcode, vst::int32 index,
                                          vst::VstIntPtr value, void* ptr, float opt) {
    // Recorded before forwarding, so a call that crashes in the base dispatcher still leaves its
    // record.
    log_.record("dispatcher %d %d %lld %g", opcode, index, static_cast<long long>(value),
                static_cast<double>(opt));
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
}

bool TestPluginBase::getEffectName(char* name) {
    std::strcpy(name, name_);
    return true;
}

bool TestPluginBase::getVendorString(char* text) {
    std::strcpy(text, "Kestrix Test Plug-ins");
    return true;
}

bool TestPluginBase::getProductString(char* text) {
    std::strcpy(text, name_);
    return true;
}

vst::VstIntPtr TestPluginBase::askHost(vst::int32 opcode, vst::int32 index, vst::VstIntPtr value,
                                       void* ptr, float opt) {
    const vst::VstIntPtr answer = callHost(opcode, index, value, ptr, opt);
    // Only these three opcodes carry text in ptr; for any other opcode ptr is not printed with %s,
    // since it may not point to a string.
    const bool hasText = ptr && (opcode == vst::audioMasterGetProductString ||
                                 opcode == vst::audioMasterGetVendorString ||
                                 opcode == vst::audioMasterCanDo);
    if (hasText)
        log_.record("host %d %lld %s", opcode, static_cast<long long>(answer),
                    static_cast<const char*>(ptr));
    else
        log_.record("host %d %lld", opcode, static_cast<long long>(answer));
    return answer;
}

void TestPluginBase::open() {
    using namespace vst;
    char text[256] = {};
    askHost(audioMasterVersion);
    askHost(audioMasterGetProductString, 0, 0, text);
    // Cleared again so the vendor answer is not read with leftover bytes of the product string.
    std::memset(text, 0, sizeof(text));
    askHost(audioMasterGetVendorString, 0, 0, text);
    askHost(audioMasterGetVendorVersion);
    askHost(audioMasterGetSampleRate);
    askHost(audioMasterGetBlockSize);
    askHost(audioMasterGetCurrentProcessLevel);
    askHost(audioMasterGetLanguage);
    // A writable array, because ptr is a non-const void* and a string literal cannot be passed as
    // one.
    char canDo[] = "sendVstEvents";
    askHost(audioMasterCanDo, 0, 0, canDo);
}

}  // namespace kxtest
