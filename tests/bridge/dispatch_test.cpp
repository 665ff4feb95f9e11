// Every dispatcher call of the host reaches the bridged plug-in with the right
// arguments on the tarrow's main thread, or is answered by the engine; the
// answers come back to the host. The plug-in kx_opcodes records each call as
// "op <opcode> <index> <value> <opt> <main|other> [<payload>]".
//
// Also: the host-product rules, the GUI settings that gate the editor opcodes,
// a call that outlives its time-out, a parameter call beside a slow dispatcher
// call, and a tarrow that is gone.
#include "Bundle.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using namespace kxhost;
using namespace kxtest;
using namespace vst;

namespace {

const std::string kOpcodesId = std::to_string(fourCC('K', 'x', 'O', 'p'));
// Long enough for any call here, short enough that a hang fails.
const int kRecordWaitMs = 30000;

// The records of one plug-in from line `from` on, without the plug-in's name.
std::vector<std::string> recordsOf(const PluginRecords& records, const std::string& plugin, std::size_t from) {
    std::vector<std::string> out;
    const std::vector<std::string> all = records.lines();
    const std::string prefix = plugin + " ";
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].compare(0, prefix.size(), prefix) == 0) out.push_back(all[i].substr(prefix.size()));
    return out;
}

// Waits (bounded) until the plug-in has recorded line.
bool waitForRecord(const PluginRecords& records, const std::string& plugin, const std::string& line) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordWaitMs);
    while (std::chrono::steady_clock::now() < end) {
        const std::vector<std::string> got = recordsOf(records, plugin, 0);
        if (std::find(got.begin(), got.end(), line) != got.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::ptrdiff_t positionOf(const std::vector<std::string>& lines, const std::string& line) {
    const auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

// What a call's pointer points to, prepared before and shown after the call.
enum class Payload { None, Text, Rect, Pin, ParamProperties, MidiProgram, MidiCategory, KeyName, ChunkInfo, Events };

struct PayloadBuffer {
    Payload kind = Payload::None;
    alignas(8) unsigned char bytes[512];
    ERect* rect = nullptr;

    // in: the text of a Text payload ("stale" when null), the index asked for
    // by the MIDI records, the plug-in ID of a chunk info.
    void* prepare(Payload k, const char* in) {
        kind = k;
        std::memset(bytes, 0, sizeof(bytes));
        const int number = in ? std::atoi(in) : 0;
        switch (k) {
            case Payload::None: return nullptr;
            case Payload::Text: std::strcpy(reinterpret_cast<char*>(bytes), in ? in : "stale"); return bytes;
            case Payload::Rect: rect = nullptr; return &rect;
            case Payload::Pin: std::strcpy(reinterpret_cast<VstPinProperties*>(bytes)->label, "host"); return bytes;
            case Payload::ParamProperties: return bytes;
            case Payload::MidiProgram: reinterpret_cast<MidiProgramName*>(bytes)->thisProgramIndex = number; return bytes;
            case Payload::MidiCategory: reinterpret_cast<MidiProgramCategory*>(bytes)->thisCategoryIndex = number; return bytes;
            case Payload::KeyName: {
                MidiKeyName* key = reinterpret_cast<MidiKeyName*>(bytes);
                key->thisProgramIndex = 4;
                key->thisKeyNumber = number;
                std::strcpy(key->keyName, "in");
                return bytes;
            }
            case Payload::ChunkInfo: {
                VstPatchChunkInfo* info = reinterpret_cast<VstPatchChunkInfo*>(bytes);
                info->version = 1;
                info->pluginUniqueID = number;
                info->pluginVersion = 1234;
                info->numElements = 3;
                return bytes;
            }
            case Payload::Events: return bytes;  // VstEvents with no event
        }
        return nullptr;
    }

    std::string describe() const {
        char text[512] = {};
        switch (kind) {
            case Payload::Text: return reinterpret_cast<const char*>(bytes);
            case Payload::Rect:
                if (!rect) return "none";
                std::snprintf(text, sizeof(text), "%d %d %d %d", rect->top, rect->left, rect->bottom, rect->right);
                break;
            case Payload::Pin: {
                const VstPinProperties* p = reinterpret_cast<const VstPinProperties*>(bytes);
                std::snprintf(text, sizeof(text), "%s|%d|%d|%s", p->label, p->flags, p->arrangementType, p->shortLabel);
                break;
            }
            case Payload::ParamProperties: {
                const VstParameterProperties* p = reinterpret_cast<const VstParameterProperties*>(bytes);
                std::snprintf(text, sizeof(text), "%s|%s|%d|%d|%d", p->label, p->shortLabel, p->flags, p->minInteger,
                              p->maxInteger);
                break;
            }
            case Payload::MidiProgram: {
                const MidiProgramName* p = reinterpret_cast<const MidiProgramName*>(bytes);
                std::snprintf(text, sizeof(text), "%d %s %d", p->thisProgramIndex, p->name, p->midiProgram);
                break;
            }
            case Payload::MidiCategory: {
                const MidiProgramCategory* c = reinterpret_cast<const MidiProgramCategory*>(bytes);
                std::snprintf(text, sizeof(text), "%d %s %d", c->thisCategoryIndex, c->name, c->parentCategoryIndex);
                break;
            }
            case Payload::KeyName: {
                const MidiKeyName* k = reinterpret_cast<const MidiKeyName*>(bytes);
                std::snprintf(text, sizeof(text), "%d %d %s", k->thisProgramIndex, k->thisKeyNumber, k->keyName);
                break;
            }
            default: break;
        }
        return text;
    }
};

}  // namespace

// --- One row per opcode ----------------------------------------------------------

// A call a row makes before its own, to set the state that its answer shows.
struct SetupCall {
    int32 opcode;
    int32 index;
    long long value;
    float opt;
    const char* text;  // the pointer's text, or none
};

struct OpcodeCase {
    const char* name;
    int32 opcode;
    int32 index;
    long long value;
    float opt;
    Payload payload;
    const char* in;
    std::vector<std::string> arrives;  // records of kx_opcodes, in order; empty: the call stays in the engine
    long long result;
    const char* out;  // the payload after the call (PayloadBuffer::describe); null: not looked at
    std::vector<SetupCall> setup = {};  // made first, in order; not part of what the row checks
};

// The rows share one bridged instance (opened with 44100 Hz and 512 frames)
// but each sets the state its answer depends on itself: any row runs alone or
// in any order.
const OpcodeCase kOpcodeCases[] = {
    {"SetProgram", effSetProgram, 0, 2, 0, Payload::None, nullptr, {"op 2 0 2 0 main"}, 0, nullptr},
    {"GetProgram", effGetProgram, 0, 0, 0, Payload::None, nullptr, {"op 3 0 0 0 main"}, 2, nullptr,
     {{effSetProgram, 0, 2, 0, nullptr}}},
    {"SetProgramValueAbove32Bits", effSetProgram, 0, 0x500000001LL, 0, Payload::None, nullptr, {"op 2 0 1 0 main"}, 0, nullptr},
    {"GetProgramAfterTruncation", effGetProgram, 0, 0, 0, Payload::None, nullptr, {"op 3 0 0 0 main"}, 1, nullptr,
     {{effSetProgram, 0, 2, 0, nullptr}, {effSetProgram, 0, 0x500000001LL, 0, nullptr}}},
    {"SetProgramName", effSetProgramName, 0, 0, 0, Payload::Text, "Renamed", {"op 4 0 0 0 main Renamed"}, 0, nullptr},
    {"GetProgramName", effGetProgramName, 0, 0, 0, Payload::Text, nullptr, {"op 5 0 0 0 main"}, 0, "Renamed",
     {{effSetProgram, 0, 1, 0, nullptr}, {effSetProgramName, 0, 0, 0, "Renamed"}}},
    {"GetParamLabel", effGetParamLabel, 0, 0, 0, Payload::Text, nullptr, {"op 6 0 0 0 other"}, 0, "Hz"},
    {"GetParamLabelNotWritten", effGetParamLabel, 1, 0, 0, Payload::Text, nullptr, {"op 6 1 0 0 other"}, 0, ""},
    {"GetParamDisplay", effGetParamDisplay, 2, 0, 0, Payload::Text, nullptr, {"op 7 2 0 0 other"}, 0, "75"},
    {"GetParamName", effGetParamName, 3, 0, 0, Payload::Text, nullptr, {"op 8 3 0 0 other"}, 0, "Drive"},
    {"SetSampleRate", effSetSampleRate, 0, 0, 48000.0f, Payload::None, nullptr, {"op 10 0 0 48000 main"}, 0, nullptr},
    {"SetBlockSize", effSetBlockSize, 0, 256, 0, Payload::None, nullptr, {"op 11 0 256 0 main"}, 0, nullptr},
    {"MainsChangedOn", effMainsChanged, 0, 1, 0, Payload::None, nullptr,
     {"op 43 256 256 48000 main", "op 12 0 1 0 main"}, 0, nullptr,
     {{effMainsChanged, 0, 0, 0, nullptr}, {effSetSampleRate, 0, 0, 48000.0f, nullptr},
      {effSetBlockSize, 0, 256, 0, nullptr}}},
    {"MainsChangedOff", effMainsChanged, 0, 0, 0, Payload::None, nullptr, {"op 12 0 0 0 main"}, 0, nullptr,
     {{effMainsChanged, 0, 1, 0, nullptr}}},
    {"EditGetRect", effEditGetRect, 0, 0, 0, Payload::Rect, nullptr, {"op 13 0 0 0 main"}, 1, "10 20 310 420"},
    {"EditIdleStaysInTheEngine", effEditIdle, 0, 0, 0, Payload::None, nullptr, {}, 0, nullptr},
    {"ProcessEventsQueues", effProcessEvents, 0, 0, 0, Payload::Events, nullptr, {}, 1, nullptr},
    {"NumProgramCategories", effGetNumProgramCategories, 0, 0, 0, Payload::None, nullptr, {"op 28 0 0 0 main"}, 5, nullptr},
    {"ProgramNameIndexed", effGetProgramNameIndexed, 1, 7, 0, Payload::Text, nullptr, {"op 29 1 7 0 main"}, 1,
     "C7:Renamed", {{effSetProgram, 0, 1, 0, nullptr}, {effSetProgramName, 0, 0, 0, "Renamed"}}},
    {"ProgramNameIndexedNotWritten", effGetProgramNameIndexed, 5, 0, 0, Payload::Text, nullptr, {"op 29 5 0 0 main"},
     0, ""},
    {"InputProperties", effGetInputProperties, 1, 0, 0, Payload::Pin, nullptr, {"op 33 1 0 0 main"}, 1, "In R|3|1|InR"},
    {"OutputProperties", effGetOutputProperties, 0, 0, 0, Payload::Pin, nullptr, {"op 34 0 0 0 main"}, 1,
     "Out L|3|1|OutL"},
    {"OutputPropertiesRefused", effGetOutputProperties, 2, 0, 0, Payload::Pin, nullptr, {"op 34 2 0 0 main"}, 0,
     "host|0|0|"},
    {"PlugCategory", effGetPlugCategory, 0, 0, 0, Payload::None, nullptr, {"op 35 0 0 0 main"}, kPlugCategRoomFx, nullptr},
    {"ProcessVarIo", effProcessVarIo, 0, 0, 0, Payload::None, nullptr, {}, 0, nullptr},
    {"SetBypass", effSetBypass, 0, 1, 0, Payload::None, nullptr, {"op 44 1 1 0 main"}, 1, nullptr},
    {"EffectName", effGetEffectName, 0, 0, 0, Payload::Text, nullptr, {"op 45 0 0 0 main"}, 1, "[Kestrix]kx_opcodes"},
    {"VendorString", effGetVendorString, 0, 0, 0, Payload::Text, nullptr, {"op 47 0 0 0 main"}, 1,
     "[Kestrix]Kestrix Test Plug-ins"},
    {"ProductString", effGetProductString, 0, 0, 0, Payload::Text, nullptr, {"op 48 0 0 0 main"}, 1,
     "[Kestrix]Kx Opcodes"},
    {"VendorVersion", effGetVendorVersion, 0, 0, 0, Payload::None, nullptr, {"op 49 0 0 0 main"}, 4321, nullptr},
    {"LinkTestWhileTheTarrowLives", effVendorSpecific, 654987, 998723, 0.5f, Payload::None, nullptr, {}, 0, nullptr},
    {"OtherVendorSpecific", effVendorSpecific, 1, 2, 0, Payload::None, nullptr, {}, 0, nullptr},
    {"CanDoYes", effCanDo, 0, 0, 0, Payload::Text, "receiveVstTimeInfo", {"op 51 0 0 0 main receiveVstTimeInfo"}, 1,
     nullptr},
    {"CanDoNo", effCanDo, 0, 0, 0, Payload::Text, "receiveVstMidiEvent", {"op 51 0 0 0 main receiveVstMidiEvent"}, -1,
     nullptr},
    {"TailSize", effGetTailSize, 0, 0, 0, Payload::None, nullptr, {"op 52 0 0 0 main"}, 4410, nullptr},
    {"Idle", effIdle, 0, 0, 0, Payload::None, nullptr, {"op 53 0 0 0 main"}, 7, nullptr},
    {"ParameterProperties", effGetParameterProperties, 0, 0, 0, Payload::ParamProperties, nullptr,
     {"op 56 0 0 0 main"}, 1, "Cutoff frequency|Cut|16|20|20000"},
    {"ParameterPropertiesRefused", effGetParameterProperties, 1, 0, 0, Payload::ParamProperties, nullptr,
     {"op 56 1 0 0 main"}, 0, "||0|0|0"},
    {"KeysRequired", effKeysRequired, 0, 0, 0, Payload::None, nullptr, {"op 57 0 0 0 main"}, 1, nullptr},
    {"VstVersionIsTheEngines", effGetVstVersion, 0, 0, 0, Payload::None, nullptr, {}, 1, nullptr},
    {"EditKeyDownIgnoredByDefault", effEditKeyDown, 65, 0x20, 4.0f, Payload::None, nullptr, {}, 0, nullptr},
    {"EditKeyUpIgnoredByDefault", effEditKeyUp, 65, 0x20, 4.0f, Payload::None, nullptr, {}, 0, nullptr},
    {"SetEditKnobMode", effSetEditKnobMode, 0, 2, 0, Payload::None, nullptr, {"op 61 0 2 0 main"}, 1, nullptr},
    {"SetEditKnobModeValueAbove32Bits", effSetEditKnobMode, 0, 0x300000001LL, 0, Payload::None, nullptr,
     {"op 61 0 1 0 main"}, 1, nullptr},
    {"MidiProgramName", effGetMidiProgramName, 3, 0, 0, Payload::MidiProgram, "4", {"op 62 3 3 0 main program=4"}, 5,
     "4 MidiProg4 ch3 4"},
    {"CurrentMidiProgram", effGetCurrentMidiProgram, 2, 0, 0, Payload::MidiProgram, "0", {"op 63 2 0 0 main"}, 2,
     "2 Current ch2 0"},
    {"MidiProgramCategory", effGetMidiProgramCategory, 1, 0, 0, Payload::MidiCategory, "2",
     {"op 64 1 0 0 main category=2"}, 3, "2 Cat2 ch1 -1"},
    {"MidiProgramsChanged", effHasMidiProgramsChanged, 1, 0, 0, Payload::None, nullptr, {"op 65 1 0 0 main"}, 1, nullptr},
    {"MidiProgramsUnchanged", effHasMidiProgramsChanged, 0, 0, 0, Payload::None, nullptr, {"op 65 0 0 0 main"}, 0, nullptr},
    {"MidiKeyName", effGetMidiKeyName, 9, 0, 0, Payload::KeyName, "60", {"op 66 9 0 0 main keyname=4/60/in/0/0"}, 1,
     "4 60 Middle C p4 ch9"},
    {"MidiKeyNameRefused", effGetMidiKeyName, 9, 0, 0, Payload::KeyName, "61", {"op 66 9 0 0 main keyname=4/61/in/0/0"},
     0, "4 61 in"},
    {"BeginSetProgram", effBeginSetProgram, 0, 0, 0, Payload::None, nullptr, {"op 67 0 0 0 main"}, 1, nullptr},
    {"EndSetProgram", effEndSetProgram, 0, 0, 0, Payload::None, nullptr, {"op 68 0 0 0 main"}, 1, nullptr},
    {"ShellGetNextPluginNamesNone", effShellGetNextPlugin, 0, 0, 0, Payload::Text, nullptr, {}, 0, ""},
    {"StartProcess", effStartProcess, 0, 0, 0, Payload::None, nullptr, {"op 71 0 0 0 main"}, 0, nullptr},
    {"StopProcess", effStopProcess, 0, 0, 0, Payload::None, nullptr, {"op 72 0 0 0 main"}, 0, nullptr},
    {"SetPanLaw", effSetPanLaw, 0, 1, 0.5f, Payload::None, nullptr, {"op 74 1 1 0.5 main"}, 1, nullptr},
    {"BeginLoadBank", effBeginLoadBank, 0, 0, 0, Payload::ChunkInfo, "1266175856",
     {"op 75 0 0 0 main chunk=1/" + kOpcodesId + "/1234/3"}, 1, nullptr},
    {"BeginLoadProgramOfAnotherPlugin", effBeginLoadProgram, 0, 0, 0, Payload::ChunkInfo, "7",
     {"op 76 0 0 0 main chunk=1/7/1234/3"}, -1, nullptr},
    {"SetProcessPrecision64", effSetProcessPrecision, 0, 1, 0, Payload::None, nullptr, {"op 77 1 1 0 main"}, 1, nullptr},
    {"SetProcessPrecision32", effSetProcessPrecision, 0, 0, 0, Payload::None, nullptr, {"op 77 0 0 0 main"}, 0, nullptr},
    {"NumMidiInputChannels", effGetNumMidiInputChannels, 0, 0, 0, Payload::None, nullptr, {"op 78 0 0 0 main"}, 16,
     nullptr},
    {"NumMidiOutputChannels", effGetNumMidiOutputChannels, 0, 0, 0, Payload::None, nullptr, {"op 79 0 0 0 main"}, 3,
     nullptr},
    // Opcodes the engine answers with the defaults of a plain effect.
    {"CanBeAutomatedLocally", effCanBeAutomated, 0, 0, 0, Payload::None, nullptr, {}, 1, nullptr},
    {"SetTotalSampleToProcessLocally", effSetTotalSampleToProcess, 0, 99, 0, Payload::None, nullptr, {}, 99, nullptr},
    {"GetVuLocally", effGetVu, 0, 0, 0, Payload::None, nullptr, {}, 0, nullptr},
};

class ForwardedOpcode : public ::testing::TestWithParam<OpcodeCase> {
protected:
    static void SetUpTestSuite() {
        records_ = new PluginRecords;
        messages_ = new MessageCapture;
        bundle_ = new Bundle("kx_opcodes");
        host_ = loadBundle(*bundle_).release();
        if (host_) host_->open();
    }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
        delete bundle_;
        delete messages_;
        delete records_;
    }

    static PluginRecords* records_;
    static MessageCapture* messages_;
    static Bundle* bundle_;
    static TestHost* host_;
};

PluginRecords* ForwardedOpcode::records_ = nullptr;
MessageCapture* ForwardedOpcode::messages_ = nullptr;
Bundle* ForwardedOpcode::bundle_ = nullptr;
TestHost* ForwardedOpcode::host_ = nullptr;

TEST_P(ForwardedOpcode, ArrivesAndAnswers) {
    const OpcodeCase& c = GetParam();
    ASSERT_TRUE(host_);
    for (const SetupCall& call : c.setup) {
        char text[64] = {};
        if (call.text) std::snprintf(text, sizeof(text), "%s", call.text);
        host_->dispatch(call.opcode, call.index, static_cast<VstIntPtr>(call.value), call.text ? text : nullptr,
                        call.opt);
    }
    PayloadBuffer payload;
    void* ptr = payload.prepare(c.payload, c.in);
    const std::size_t before = records_->lines().size();
    const VstIntPtr result = host_->dispatch(c.opcode, c.index, static_cast<VstIntPtr>(c.value), ptr, c.opt);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(recordsOf(*records_, "kx_opcodes", before), c.arrives);
    if (c.out) {
        EXPECT_EQ(payload.describe(), c.out);
    }
    EXPECT_TRUE(messages_->messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Opcodes, ForwardedOpcode, ::testing::ValuesIn(kOpcodeCases),
                         [](const ::testing::TestParamInfo<OpcodeCase>& info) { return std::string(info.param.name); });

// --- Host products ----------------------------------------------------------------

struct HostCase {
    const char* name;
    const char* product;
    const char* effectName;
    const char* vendor;
    const char* productString;
    bool cockosAsked;  // the Cockos canDo strings reach the plug-in
};

class HostProduct : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostProduct, NamesAndCanDo) {
    const HostCase c = GetParam();
    PluginRecords records;
    Bundle bundle("kx_opcodes");
    HostConfig config;
    config.productString = c.product;
    auto host = loadBundle(bundle, config);
    ASSERT_TRUE(host);
    char text[256];
    std::memset(text, 0, sizeof(text));
    EXPECT_EQ(host->dispatch(effGetEffectName, 0, 0, text), 1);
    EXPECT_STREQ(text, c.effectName);
    std::memset(text, 0, sizeof(text));
    EXPECT_EQ(host->dispatch(effGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, c.vendor);
    std::memset(text, 0, sizeof(text));
    EXPECT_EQ(host->dispatch(effGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, c.productString);

    for (const char* cockos : {"hasCockosExtensions", "hasCockosViewAsConfig"}) {
        const std::size_t before = records.lines().size();
        std::strcpy(text, cockos);
        const VstIntPtr answer = host->dispatch(effCanDo, 0, 0, text);
        const std::vector<std::string> arrived = recordsOf(records, "kx_opcodes", before);
        if (c.cockosAsked) {
            EXPECT_EQ(static_cast<std::uint32_t>(answer), 0xbeef0000u) << cockos;
            EXPECT_EQ(arrived, std::vector<std::string>{std::string("op 51 0 0 0 main ") + cockos});
        } else {
            EXPECT_EQ(answer, 0) << cockos;
            EXPECT_TRUE(arrived.empty()) << cockos;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostProduct,
    ::testing::Values(HostCase{"Kore2", "Kore2 Player", "kx_opcodes", "Kestrix Test Plug-ins", "Kx Opcodes", true},
                      HostCase{"CubaseVst", "Cubase VST 5.1", "[Kestrix]kx_opcodes", "Kestrix Test Plug-ins",
                               "[Kestrix]Kx Opcodes", false},
                      HostCase{"AnyOtherHost", "Kestrix Test Host", "[Kestrix]kx_opcodes",
                               "[Kestrix]Kestrix Test Plug-ins", "[Kestrix]Kx Opcodes", true}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// --- Names the plug-in leaves (almost) empty ----------------------------------------

// An effect name under 2 characters becomes the plug-in file's name without its
// extension ("Z4_x64.dat" in a bundle); a product string under 3 characters
// becomes the plug-in's effect name.
struct NameCase {
    const char* name;
    const char* pluginEffectName;
    const char* pluginProduct;
    const char* effectName;
    const char* product;
};

class NameFallback : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameFallback, ShortNamesAreReplaced) {
    const NameCase c = GetParam();
    setEnv("KESTRIX_TEST_EFFECT_NAME", c.pluginEffectName);
    setEnv("KESTRIX_TEST_PRODUCT", c.pluginProduct);
    Bundle bundle("kx_opcodes");
    auto host = loadBundle(bundle);
    setEnv("KESTRIX_TEST_EFFECT_NAME", nullptr);
    setEnv("KESTRIX_TEST_PRODUCT", nullptr);
    ASSERT_TRUE(host);
    char text[256] = {};
    EXPECT_EQ(host->dispatch(effGetEffectName, 0, 0, text), 1);
    EXPECT_STREQ(text, c.effectName);
    std::memset(text, 0, sizeof(text));
    EXPECT_EQ(host->dispatch(effGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, c.product);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameFallback,
    ::testing::Values(NameCase{"ProductOfTwoCharacters", "kx_opcodes", "KO", "[Kestrix]kx_opcodes", "[Kestrix]kx_opcodes"},
                      NameCase{"ProductOfThreeCharacters", "kx_opcodes", "KOX", "[Kestrix]kx_opcodes", "[Kestrix]KOX"},
                      NameCase{"EffectNameOfOneCharacter", "X", "Kx Opcodes", "[Kestrix]Z4_x64", "[Kestrix]Kx Opcodes"},
                      NameCase{"EffectNameOfTwoCharacters", "XY", "Kx Opcodes", "[Kestrix]XY", "[Kestrix]Kx Opcodes"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// --- GUI settings gate the editor opcodes -----------------------------------------

struct GuiCall {
    int32 opcode;
    VstIntPtr result;
    std::vector<std::string> arrives;
};

struct GuiCase {
    const char* name;
    const char* settings;  // the bundle's settings file
    bool hasEditorFlag;
    std::vector<GuiCall> calls;  // in order, on one instance
};

class GuiSettings : public ::testing::TestWithParam<GuiCase> {};

// An open editor window of the tarrow idles the plug-in by itself (effEditIdle,
// then effIdle): those calls come at their own times and are left out here.
std::vector<std::string> withoutWindowIdle(const std::vector<std::string>& records) {
    std::vector<std::string> out;
    bool afterEditIdle = false;
    for (const std::string& r : records) {
        const bool editIdle = r.compare(0, 6, "op 19 ") == 0;
        if (!editIdle && !(afterEditIdle && r.compare(0, 6, "op 53 ") == 0)) out.push_back(r);
        afterEditIdle = editIdle;
    }
    return out;
}

TEST_P(GuiSettings, EditorOpcodes) {
    const GuiCase& c = GetParam();
    PluginRecords records;
    MessageCapture messages;
    Bundle bundle("kx_opcodes");
    ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), c.settings));
    auto host = loadBundle(bundle);
    ASSERT_TRUE(host);
    host->open();
    EXPECT_EQ((host->effect()->flags & effFlagsHasEditor) != 0, c.hasEditorFlag);
    for (const GuiCall& call : c.calls) {
        SCOPED_TRACE("opcode " + std::to_string(call.opcode));
        const std::size_t before = records.lines().size();
        ERect* rect = nullptr;
        EXPECT_EQ(host->dispatch(call.opcode, 65, 0x20, call.opcode == effEditGetRect ? &rect : nullptr, 0.0f),
                  call.result);
        EXPECT_EQ(withoutWindowIdle(recordsOf(records, "kx_opcodes", before)), call.arrives);
    }
    EXPECT_TRUE(messages.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, GuiSettings,
    ::testing::Values(
        GuiCase{"ReportNoGui",
                "REPORT_NO_GUI=1\n",
                false,
                {{effEditGetRect, 0, {}},
                 {effEditOpen, 0, {}},
                 {effEditKeyDown, 0, {}},
                 {effSetEditKnobMode, 0, {}},
                 {effEditIdle, 0, {}},
                 {effEditClose, 0, {}}}},
        // The separated editor opens in the tarrow (which asks the plug-in for its
        // rectangle) in a window of the tarrow's own (the plug-in's editor opens
        // there and is asked for its rectangle again); it opens once, idles only
        // while closed, takes no keys, and closes with the host's effEditClose
        // (GUI_AUTOCLOSE). The host's own window gets the engine's small
        // rectangle, without asking the plug-in.
        GuiCase{"SeparatedGui",
                "USE_SEPARATED_GUI=1\nIGNORE_EFFEDITKEY 0\n",
                true,
                {{effEditGetRect, 1, {}},
                 {effEditOpen, 1, {"op 13 0 0 0 main", "op 14 0 0 0 main", "op 13 0 0 0 main"}},
                 {effEditOpen, 1, {}},
                 {effIdle, 1, {}},
                 {effEditKeyDown, 0, {}},
                 {effEditClose, 0, {"op 15 0 0 0 main"}},
                 {effIdle, 1, {"op 53 0 0 0 main"}}}},
        // Without GUI_AUTOCLOSE the separated editor stays open when the host
        // closes its editor: the plug-in hears no effEditClose and, still open,
        // is not idled by the host's effIdle.
        GuiCase{"SeparatedGuiWithoutAutoclose",
                "USE_SEPARATED_GUI=1\nGUI_AUTOCLOSE=0\n",
                true,
                {{effEditOpen, 1, {"op 13 0 0 0 main", "op 14 0 0 0 main", "op 13 0 0 0 main"}},
                 {effEditClose, 0, {}},
                 {effIdle, 1, {}}}},
        GuiCase{"DeprecatedOpcodesOff", "USE_DEPRECATED_OPCODES=0\n", true, {{effIdle, 0, {}}}}),
    [](const ::testing::TestParamInfo<GuiCase>& info) { return std::string(info.param.name); });

// A host that answers no sample rate and resumes without setting one: the
// plug-in is resumed at the rate the host callback reports then, never at 0.
TEST(Resume, WithoutASampleRateTheDefaultRateIsGiven) {
    PluginRecords records;
    Bundle bundle("kx_opcodes");
    HostConfig config;
    config.sampleRate = 0.0;
    auto host = loadBundle(bundle, config);
    ASSERT_TRUE(host);
    host->dispatch(effOpen);
    const std::size_t before = records.lines().size();
    EXPECT_EQ(host->dispatch(effMainsChanged, 0, 1), 0);
    EXPECT_EQ(recordsOf(records, "kx_opcodes", before),
              (std::vector<std::string>{"op 43 512 512 48000 main", "op 12 0 1 0 main"}));
}

// --- What the plug-in asked of the host reaches it through the dispatcher ---------

// kx_caller makes the call on a thread of its own, outside any call of the host
// (triggered by setParameter(0, 0.3)); the tarrow keeps it in the block, and
// the engine passes it to the host on the host's next dispatcher call of the
// kind named, once. (Made inside a host call, it reaches the host inside that
// call: the thread-identity tests.)
struct PendingCase {
    const char* name;
    const char* script;   // kx_caller's request
    int32 trigger;        // the host's dispatcher call that passes it on
    VstIntPtr triggerValue;
    int32 hostOpcode;     // what the host is then called with
    VstIntPtr hostValue;
};

class PendingHostRequest : public ::testing::TestWithParam<PendingCase> {};

TEST_P(PendingHostRequest, ReachesTheHostOnce) {
    const PendingCase c = GetParam();
    PluginRecords records;
    MessageCapture messages;
    const std::string script = tempPath("kx-caller", ".txt");
    ASSERT_TRUE(writeText(script, std::string(c.script) + "\n"));
    setEnv("KESTRIX_CALLER_SCRIPT", script.c_str());
    Bundle bundle("kx_caller");
    auto host = loadBundle(bundle);
    setEnv("KESTRIX_CALLER_SCRIPT", nullptr);
    ASSERT_TRUE(host);
    host->open();
    host->setParameter(0, 0.3f);
    EXPECT_TRUE(waitForRecord(records, "kx_caller", "done own"));

    auto calls = [&] {
        int n = 0;
        for (const CallbackRecord& r : host->callbacks())
            if (r.opcode == c.hostOpcode && r.value == c.hostValue) ++n;
        return n;
    };
    host->clearCallbacks();
    host->dispatch(c.trigger, 0, c.triggerValue);
    EXPECT_EQ(calls(), 1);
    host->dispatch(c.trigger, 0, c.triggerValue);
    EXPECT_EQ(calls(), 1) << "passed on twice";
    removeFile(script);
    EXPECT_TRUE(messages.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PendingHostRequest,
    ::testing::Values(PendingCase{"UpdateDisplayOnEditIdle", "42 0 0 0 1 -", effEditIdle, 0, audioMasterUpdateDisplay, 0},
                      PendingCase{"IoChangedOnAnyCall", "13 0 0 0 1 -", effGetProgram, 0, audioMasterIOChanged, 0},
                      PendingCase{"NeedIdleOnResume", "14 0 0 0 1 -", effMainsChanged, 1, audioMasterNeedIdle, 0},
                      PendingCase{"WantMidiOnResume", "6 0 1 0 1 -", effMainsChanged, 1, audioMasterWantMidi, 1}),
    [](const ::testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

// --- Slow cases (run as ctest entries of their own) -------------------------------

class SlowPlugin : public ::testing::Test {
protected:
    void TearDown() override {
        setEnv("KESTRIX_TEST_BLOCK", nullptr);
        setEnv("KESTRIX_TEST_EXIT", nullptr);
    }
    const std::string plugin_ = "kx_opcodes_block";
};

// effGetVendorVersion (time-out 5000 ms) blocks in the plug-in; the host's next
// call (effGetTailSize, 5000 ms) follows it, and times out behind it when the
// plug-in blocks too long. No call takes the reply of another.
struct LateCallCase {
    const char* name;
    const char* block;
    bool nextTimesOut;
};

class LateCall : public ::testing::TestWithParam<LateCallCase> {
protected:
    void TearDown() override { setEnv("KESTRIX_TEST_BLOCK", nullptr); }
};

TEST_P(LateCall, IsReportedAndTheNextCallFollowsIt) {
    const LateCallCase c = GetParam();
    const std::string plugin = "kx_opcodes_block";
    PluginRecords records;
    MessageCapture messages;
    setEnv("KESTRIX_TEST_BLOCK", c.block);
    Bundle bundle(plugin);
    auto host = loadBundle(bundle);
    ASSERT_TRUE(host);
    const std::string id = std::to_string(host->effect()->uniqueID);
    std::vector<MLLoggedMessage> expected = {{"Kestrix", "\nDispatcher opcode 49 failed (kx_opcodes_block/" + id + ")."}};

    host->dispatch(effGetVendorVersion);
    EXPECT_EQ(messages.messages(), expected);
    EXPECT_EQ(positionOf(recordsOf(records, plugin, 0), "unblocked 49"), -1) << "the call waited for the plug-in";

    const VstIntPtr tail = host->dispatch(effGetTailSize);
    if (c.nextTimesOut) {
        // Whether the call behind a stuck one reports too is the time-out
        // policy's choice; it must not reach the plug-in nor take a reply.
        const MLLoggedMessage behind{"Kestrix", "\nDispatcher opcode 52 failed (kx_opcodes_block/" + id + ")."};
        if (messages.messages().size() == 2) expected.push_back(behind);
        EXPECT_EQ(positionOf(recordsOf(records, plugin, 0), "op 52 0 0 0 main"), -1);
        ASSERT_TRUE(waitForRecord(records, plugin, "unblocked 49"));
    } else {
        EXPECT_EQ(tail, 4410);
        const std::vector<std::string> lines = recordsOf(records, plugin, 0);
        EXPECT_LT(positionOf(lines, "unblocked 49"), positionOf(lines, "op 52 0 0 0 main"));
    }
    EXPECT_EQ(host->dispatch(effGetNumMidiInputChannels), 16);
    EXPECT_EQ(host->dispatch(effGetTailSize), 4410);
    EXPECT_EQ(messages.messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, LateCall,
                         ::testing::Values(LateCallCase{"NextCallFollows", "49:7000", false},
                                           LateCallCase{"NextCallTimesOutBehindIt", "49:12000", true}),
                         [](const ::testing::TestParamInfo<LateCallCase>& info) { return std::string(info.param.name); });

struct ParameterBesideCase {
    const char* name;
    const char* settings;
    bool parameterFirst;  // the parameter call is served while the dispatcher call blocks
};

class ParameterBesideDispatcher : public ::testing::TestWithParam<ParameterBesideCase> {
protected:
    void TearDown() override { setEnv("KESTRIX_TEST_BLOCK", nullptr); }
};

TEST_P(ParameterBesideDispatcher, ThePluginLockDecides) {
    const ParameterBesideCase c = GetParam();
    const std::string plugin = "kx_opcodes_block";
    PluginRecords records;
    setEnv("KESTRIX_TEST_BLOCK", "52:3000");
    Bundle bundle(plugin);
    ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), c.settings));
    auto host = loadBundle(bundle);
    ASSERT_TRUE(host);
    VstIntPtr tail = 0;
    std::thread slow([&] { tail = host->dispatch(effGetTailSize); });
    const bool blocking = waitForRecord(records, plugin, "blocking 52");
    const float value = blocking ? host->getParameter(1) : 0.0f;
    slow.join();
    ASSERT_TRUE(blocking);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(tail, 4410);
    const std::vector<std::string> lines = recordsOf(records, plugin, 0);
    const std::ptrdiff_t parameter = positionOf(lines, "getParameter 1 other");
    const std::ptrdiff_t unblocked = positionOf(lines, "unblocked 52");
    ASSERT_GE(parameter, 0);
    ASSERT_GE(unblocked, 0);
    EXPECT_EQ(parameter < unblocked, c.parameterFirst);
}

INSTANTIATE_TEST_SUITE_P(Locks, ParameterBesideDispatcher,
                         ::testing::Values(ParameterBesideCase{"WithoutThreadSafety", "", true},
                                           ParameterBesideCase{"WithThreadSafety", "USE_IPC_THREAD_SAFETY 1\n", false}),
                         [](const ::testing::TestParamInfo<ParameterBesideCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SlowPlugin, AfterTheTarrowIsGoneEveryCallAnswersZeroAndReachesNothing) {
    PluginRecords records;
    MessageCapture messages;
    setEnv("KESTRIX_TEST_EXIT", "49");
    Bundle bundle(plugin_);
    auto host = loadBundle(bundle);
    ASSERT_TRUE(host);
    host->open();
    EXPECT_EQ(host->dispatch(effVendorSpecific, 654987, 998723, nullptr, 0.5f), 0);
    EXPECT_EQ(host->dispatch(effGetVendorVersion), 0);  // the tarrow ends in this call
    ASSERT_TRUE(waitForRecord(records, plugin_, "exiting 49"));
    EXPECT_EQ(host->dispatch(effVendorSpecific, 654987, 998723, nullptr, 0.5f), 1);
    const std::size_t before = records.lines().size();

    // Calls that wait without limit while the tarrow lives answer now (one
    // that still waited would hold the test until its time-out).
    for (int32 opcode : {effSetProgram, effGetProgram, effGetNumProgramCategories, effGetPlugCategory,
                         effSetBypass, effGetVendorVersion, effGetTailSize, effIdle, effKeysRequired,
                         effSetEditKnobMode, effHasMidiProgramsChanged, effBeginSetProgram, effEndSetProgram,
                         effStartProcess, effStopProcess, effSetPanLaw, effSetProcessPrecision,
                         effGetNumMidiInputChannels, effGetNumMidiOutputChannels, effMainsChanged,
                         effShellGetNextPlugin, effEditKeyDown}) {
        EXPECT_EQ(host->dispatch(opcode, 1, 1), 0) << "opcode " << opcode;
    }
    for (int32 opcode : {effGetProgramName, effGetParamLabel, effGetParamDisplay, effGetParamName,
                         effGetProgramNameIndexed, effGetEffectName, effGetVendorString, effGetProductString}) {
        char text[256] = "stale";
        EXPECT_EQ(host->dispatch(opcode, 0, 0, text), 0) << "opcode " << opcode;
        EXPECT_STREQ(text, "") << "opcode " << opcode;
    }
    {
        char text[256] = "receiveVstTimeInfo";
        EXPECT_EQ(host->dispatch(effCanDo, 0, 0, text), 0);
        std::strcpy(text, "ttsUnableToSave");
        EXPECT_EQ(host->dispatch(effCanDo, 0, 0, text), 1);
        VstPinProperties pin{};
        EXPECT_EQ(host->dispatch(effGetInputProperties, 0, 0, &pin), 0);
        VstParameterProperties properties{};
        EXPECT_EQ(host->dispatch(effGetParameterProperties, 0, 0, &properties), 0);
        MidiProgramName program{};
        EXPECT_EQ(host->dispatch(effGetMidiProgramName, 0, 0, &program), 0);
        EXPECT_EQ(host->dispatch(effGetCurrentMidiProgram, 0, 0, &program), 0);
        MidiProgramCategory category{};
        EXPECT_EQ(host->dispatch(effGetMidiProgramCategory, 0, 0, &category), 0);
        MidiKeyName key{};
        key.thisKeyNumber = 60;
        EXPECT_EQ(host->dispatch(effGetMidiKeyName, 0, 0, &key), 0);
        VstPatchChunkInfo info{};
        EXPECT_EQ(host->dispatch(effBeginLoadBank, 0, 0, &info), 0);
    }
    EXPECT_EQ(host->getParameter(0), 0.0f);
    host->setParameter(0, 0.5f);
    EXPECT_EQ(records.lines().size(), before) << "nothing may reach a plug-in that is gone";
    EXPECT_TRUE(messages.messages().empty());
}
