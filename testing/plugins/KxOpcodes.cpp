// kx_opcodes: an effect with an answer of its own for every dispatcher opcode
// that the bridge forwards, which records each call as it arrived:
//   kx_opcodes op <opcode> <index> <value> <opt> <thread> [<payload>]
// <thread> is "main" when the call runs on the thread that loaded the
// plug-in, else "other"; <payload> shows what the call's pointer carried in
// (a text, a key code, the input fields of a MIDI record, a chunk info).
// getParameter and setParameter record "getParameter <index> <thread>" and
// "setParameter <index> <value> <thread>".
//
// Answers (all fixed, so that a test can tell them from defaults):
//   programs "Init", "Bright", "Dark"; indexed names "C<category>:<name>"
//   parameters Cutoff/Reso/Mix/Drive, labels Hz/%/dB, parameter 1 has no label
//   (writes nothing), displays "<value * 100>", properties of parameter 0
//   pins "In L"/"In R"/"Out L"/"Out R", category RoomFx, tail 4410, vendor
//   version 4321, 16 MIDI input and 3 output channels, 5 program categories,
//   effIdle 7, keys required, an editor of 400 x 300 at (10, 20) with knob mode
//   MIDI programs "MidiProg<i> ch<channel>" (5 of them), current "Current ch<c>",
//   categories "Cat<i> ch<channel>" (3), key names for key 60 only,
//   effBeginLoadBank/Program 1 for this plug-in's ID, else -1
//   canDo: receiveVstTimeInfo 1, receiveVstMidiEvent -1, bypass 1,
//   hasCockosExtensions and hasCockosViewAsConfig 0xbeef0000.
// The product string is "Kx Opcodes", or the value of KESTRIX_TEST_PRODUCT; the
// effect name is the plug-in's name, or the value of KESTRIX_TEST_EFFECT_NAME.
//
// The variant kx_opcodes_block (KX_OPCODES_BLOCKING) reads at load
//   KESTRIX_TEST_BLOCK="<opcode>:<milliseconds>"  sleeps that long in that opcode,
//       recording "blocking <opcode>" before and "unblocked <opcode>" after;
//   KESTRIX_TEST_EXIT="<opcode>"  ends its process in that opcode ("exiting <opcode>").
#include "MLProcess.h"
#include "TestPluginBase.h"
#include "VstExport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace vst;

namespace {

#ifdef KX_OPCODES_BLOCKING
const char kName[] = "kx_opcodes_block";
#else
const char kName[] = "kx_opcodes";
#endif

constexpr int32 kNumPrograms = 3;
constexpr int32 kNumParams = 4;
const char* const kParamNames[kNumParams] = {"Cutoff", "Reso", "Mix", "Drive"};
const char* const kParamLabels[kNumParams] = {"Hz", nullptr, "%", "dB"};
const int32 kId = fourCC('K', 'x', 'O', 'p');
constexpr int32 kCockosAnswer = static_cast<int32>(0xbeef0000u);

class KxOpcodes;

class KxOpcodesEditor : public AEffEditor {
public:
    explicit KxOpcodesEditor(AudioEffect* effect) : AEffEditor(effect) {}
    bool getRect(ERect** rect) override {
        *rect = &rect_;
        return true;
    }
    bool open(void* parent) override {
        AEffEditor::open(parent);
        return true;
    }
    bool onKeyDown(VstKeyCode& /*key*/) override { return true; }
    bool onKeyUp(VstKeyCode& /*key*/) override { return true; }
    bool setKnobMode(VstIntPtr /*mode*/) override { return true; }

private:
    ERect rect_{10, 20, 310, 420};
};

class KxOpcodes : public kxtest::TestPluginBase {
public:
    explicit KxOpcodes(audioMasterCallback audioMaster)
        : TestPluginBase(audioMaster, kName, kNumPrograms, kNumParams), loadThread_(mlCurrentThreadId()) {
        setNumInputs(2);
        setNumOutputs(2);
        setUniqueID(kId);
        setVersion(1234);
        canProcessReplacing();
        setEditor(new KxOpcodesEditor(this));
        const char* product = std::getenv("KESTRIX_TEST_PRODUCT");
        product_ = product ? product : "Kx Opcodes";
        const char* effectName = std::getenv("KESTRIX_TEST_EFFECT_NAME");
        effectName_ = effectName ? effectName : kName;
#ifdef KX_OPCODES_BLOCKING
        if (const char* block = std::getenv("KESTRIX_TEST_BLOCK"))
            std::sscanf(block, "%d:%d", &blockOpcode_, &blockMs_);
        if (const char* exitAt = std::getenv("KESTRIX_TEST_EXIT")) exitOpcode_ = std::atoi(exitAt);
#endif
    }

    VstIntPtr dispatcher(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt) override {
        const std::string payload = payloadOf(opcode, ptr);
        log_.record("op %d %d %lld %g %s%s%s", opcode, index, static_cast<long long>(value),
                    static_cast<double>(opt), thread(), payload.empty() ? "" : " ", payload.c_str());
        if (opcode == exitOpcode_) {
            log_.record("exiting %d", opcode);
            std::_Exit(3);
        }
        if (opcode == blockOpcode_) {
            log_.record("blocking %d", opcode);
            std::this_thread::sleep_for(std::chrono::milliseconds(blockMs_));
            log_.record("unblocked %d", opcode);
        }
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    }

    void open() override {}

    // Programs.
    void setProgram(int32 program) override {
        if (program >= 0 && program < kNumPrograms) curProgram_ = program;
    }
    void setProgramName(char* name) override {
        std::snprintf(programNames_[curProgram_], sizeof(programNames_[0]), "%s", name);
    }
    void getProgramName(char* name) override { std::strcpy(name, programNames_[curProgram_]); }
    bool getProgramNameIndexed(int32 category, int32 index, char* text) override {
        if (index < 0 || index >= kNumPrograms) return false;  // writes nothing
        std::sprintf(text, "C%d:%s", category, programNames_[index]);
        return true;
    }
    int32 getNumCategories() override { return 5; }
    bool beginSetProgram() override { return true; }
    bool endSetProgram() override { return true; }
    int32 beginLoadBank(VstPatchChunkInfo* info) override { return info->pluginUniqueID == kId ? 1 : -1; }
    int32 beginLoadProgram(VstPatchChunkInfo* info) override { return info->pluginUniqueID == kId ? 1 : -1; }

    // Parameters.
    void setParameter(int32 index, float value) override {
        log_.record("setParameter %d %g %s", index, static_cast<double>(value), thread());
        if (index >= 0 && index < kNumParams) params_[index] = value;
    }
    float getParameter(int32 index) override {
        log_.record("getParameter %d %s", index, thread());
        return index >= 0 && index < kNumParams ? params_[index] : 0.0f;
    }
    void getParameterName(int32 index, char* text) override {
        if (index >= 0 && index < kNumParams) std::strcpy(text, kParamNames[index]);
    }
    void getParameterLabel(int32 index, char* text) override {
        if (index >= 0 && index < kNumParams && kParamLabels[index]) std::strcpy(text, kParamLabels[index]);
    }
    void getParameterDisplay(int32 index, char* text) override {
        if (index >= 0 && index < kNumParams) std::sprintf(text, "%d", static_cast<int>(params_[index] * 100.0f));
    }
    bool getParameterProperties(int32 index, VstParameterProperties* p) override {
        if (index != 0) return false;
        std::strcpy(p->label, "Cutoff frequency");
        std::strcpy(p->shortLabel, "Cut");
        p->flags = 1 << 4;  // uses integer minimum and maximum
        p->minInteger = 20;
        p->maxInteger = 20000;
        return true;
    }

    // Pins.
    bool getInputProperties(int32 index, VstPinProperties* p) override { return pin("In", index, p); }
    bool getOutputProperties(int32 index, VstPinProperties* p) override { return pin("Out", index, p); }

    // The rest of the 2.x opcodes.
    VstPlugCategory getPlugCategory() override { return kPlugCategRoomFx; }
    bool setBypass(bool /*onOff*/) override { return true; }
    bool setPanLaw(int32 /*type*/, float /*value*/) override { return true; }
    bool setProcessPrecision(int32 precision) override { return precision == kVstProcessPrecision64; }
    int32 getNumMidiInputChannels() override { return 16; }
    int32 getNumMidiOutputChannels() override { return 3; }
    int32 getGetTailSize() override { return 4410; }
    int32 getVendorVersion() override { return 4321; }
    bool getEffectName(char* name) override {
        std::snprintf(name, kVstMaxEffectNameLen, "%s", effectName_.c_str());
        return true;
    }
    bool getProductString(char* text) override {
        std::snprintf(text, kVstMaxProductStrLen, "%s", product_.c_str());
        return true;
    }
    int32 canDo(char* text) override {
        if (!std::strcmp(text, "receiveVstTimeInfo") || !std::strcmp(text, "bypass")) return 1;
        if (!std::strcmp(text, "receiveVstMidiEvent")) return -1;
        if (!std::strcmp(text, "hasCockosExtensions") || !std::strcmp(text, "hasCockosViewAsConfig"))
            return kCockosAnswer;
        return 0;
    }
    int32 fxIdle() override { return 7; }
    int32 keysRequired() override { return 1; }
    int32 getVstVersion() override { return kVstVersion; }
    int32 getMidiProgramName(int32 channel, MidiProgramName* name) override {
        std::sprintf(name->name, "MidiProg%d ch%d", name->thisProgramIndex, channel);
        name->midiProgram = static_cast<char>(name->thisProgramIndex);
        return 5;
    }
    int32 getCurrentMidiProgram(int32 channel, MidiProgramName* current) override {
        current->thisProgramIndex = 2;
        std::sprintf(current->name, "Current ch%d", channel);
        return 2;
    }
    int32 getMidiProgramCategory(int32 channel, MidiProgramCategory* category) override {
        std::sprintf(category->name, "Cat%d ch%d", category->thisCategoryIndex, channel);
        category->parentCategoryIndex = -1;
        category->flags = 0;
        return 3;
    }
    bool hasMidiProgramsChanged(int32 channel) override { return channel == 1; }
    bool getMidiKeyName(int32 channel, MidiKeyName* key) override {
        if (key->thisKeyNumber != 60) return false;
        std::sprintf(key->keyName, "Middle C p%d ch%d", key->thisProgramIndex, channel);
        return true;
    }
    int32 getNextShellPlugin(char* name) override {
        std::strcpy(name, "Inner");
        return fourCC('I', 'n', 'n', 'r');
    }

    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        for (int c = 0; c < 2; ++c) std::memcpy(outputs[c], inputs[c], sizeof(float) * frames);
    }

private:
    const char* thread() const { return mlCurrentThreadId() == loadThread_ ? "main" : "other"; }

    static bool pin(const char* prefix, int32 index, VstPinProperties* p) {
        if (index < 0 || index > 1) return false;
        std::sprintf(p->label, "%s %c", prefix, index == 0 ? 'L' : 'R');
        std::sprintf(p->shortLabel, "%s%c", prefix, index == 0 ? 'L' : 'R');
        p->flags = kVstPinIsActive | kVstPinIsStereo;
        p->arrangementType = 1;
        return true;
    }

    // What a call's pointer carries into the plug-in.
    static std::string payloadOf(int32 opcode, void* ptr) {
        if (!ptr) return std::string();
        char text[160] = {};
        switch (opcode) {
            case effSetProgramName:
            case effCanDo:
                std::snprintf(text, sizeof(text), "%s", static_cast<const char*>(ptr));
                break;
            case effEditKeyDown:
            case effEditKeyUp: {
                const VstKeyCode* k = static_cast<const VstKeyCode*>(ptr);
                std::snprintf(text, sizeof(text), "key=%d/%d/%d", k->character, k->virt, k->modifier);
                break;
            }
            case effGetMidiProgramName:
                std::snprintf(text, sizeof(text), "program=%d", static_cast<const MidiProgramName*>(ptr)->thisProgramIndex);
                break;
            case effGetMidiProgramCategory:
                std::snprintf(text, sizeof(text), "category=%d",
                              static_cast<const MidiProgramCategory*>(ptr)->thisCategoryIndex);
                break;
            case effGetMidiKeyName: {
                const MidiKeyName* k = static_cast<const MidiKeyName*>(ptr);
                std::snprintf(text, sizeof(text), "keyname=%d/%d/%s/%d/%d", k->thisProgramIndex, k->thisKeyNumber,
                              k->keyName, k->reserved, k->flags);
                break;
            }
            case effBeginLoadBank:
            case effBeginLoadProgram: {
                const VstPatchChunkInfo* i = static_cast<const VstPatchChunkInfo*>(ptr);
                std::snprintf(text, sizeof(text), "chunk=%d/%d/%d/%d", i->version, i->pluginUniqueID,
                              i->pluginVersion, i->numElements);
                break;
            }
            default:
                break;
        }
        return text;
    }

    std::uint32_t loadThread_;
    std::string product_;
    std::string effectName_;
    char programNames_[kNumPrograms][32] = {"Init", "Bright", "Dark"};
    float params_[kNumParams] = {0.25f, 0.5f, 0.75f, 1.0f};
    int blockOpcode_ = -1000;
    int blockMs_ = 0;
    int exitOpcode_ = -1000;
};

}  // namespace

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f)) return nullptr;
    return (new KxOpcodes(audioMaster))->getAeffect();
}
