// The shared plug-in data block is a binary contract between the 64-bit engine
// and the 32-bit tarrow. This test restates the agreed layout as literal numbers
// and runs in every tree (both bitnesses, both platforms).
//
// IF THIS TEST FAILS: protocol/PluginBlockLayout.h no longer matches the layout
// that installed engines and tarrows use. Do not edit the numbers below to make
// it pass; restore the header. Only a deliberate change of the bridge's layout,
// shipped to engine and tarrow together, may change both.
#include "LinkNames.h"
#include "PluginBlock.h"
#include "PluginBlockLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

struct Expected {
    const char* name;
    std::uint32_t offset;
    std::uint32_t width;
};

const Expected kBlock[] = {
    {"LinkName", 0, 96}, {"PluginPath", 96, 512}, {"EngineCurrentDirectory", 608, 512},
    {"VersionText", 1120, 96}, {"NameSlot", 1216, 96}, {"ParamProgramName", 1312, 96},
    {"HostCanDoText", 1408, 96}, {"PluginCanDoText", 1504, 96}, {"ParamLabel", 1600, 96},
    {"ParamName", 1696, 96}, {"ParamDisplay", 1792, 96}, {"ProgramName", 1888, 96},
    {"ProgramNameIndexed", 1984, 96}, {"PluginVendor", 2080, 96}, {"PluginProduct", 2176, 96},
    {"EffectName", 2272, 96}, {"HostVendor", 2368, 96}, {"HostProduct", 2464, 96},
    {"HostVendorVersion", 2560, 4}, {"LastHostCallbackOpcode", 2564, 4},
    {"LastDispatcherOpcode", 2568, 4}, {"ProcessLevel", 2572, 4}, {"HostCallbackOpcode", 2576, 4},
    {"DispatcherOpcode", 2580, 4}, {"DispatcherIndex", 2584, 4}, {"DispatcherValue", 2588, 4},
    {"DispatcherResult", 2592, 4}, {"ParamProgramResult", 2596, 4}, {"VendorVersionResult", 2600, 4},
    {"ParamKind", 2604, 4}, {"ParamIndex", 2608, 4},
    {"EffectFlags", 2612, 4}, {"EffectMagic", 2616, 4}, {"NumInputs", 2620, 4}, {"NumOutputs", 2624, 4},
    {"NumParams", 2628, 4}, {"NumPrograms", 2632, 4}, {"InitialDelay", 2636, 4}, {"IoRatio", 2640, 4},
    {"OffQualities", 2644, 4}, {"RealQualities", 2648, 4}, {"BlockFrames", 2652, 4},
    {"HostLanguage", 2656, 4}, {"SetChunkSize", 2660, 4}, {"GetChunkSize", 2664, 4},
    {"HostAudioCpu", 2668, 4}, {"HostFpMode", 2672, 4},
    {"EffectVersion", 2676, 4}, {"EffectFuture", 2680, 56}, {"PlugCategoryResult", 2736, 4},
    {"ProcessPrecision", 2740, 4},
    {"MidiInStatus", 2744, 512}, {"MidiInData1", 3256, 512}, {"MidiInData2", 3768, 512},
    {"MidiInDeltaFrames", 4280, 2048}, {"MidiInCount", 6328, 4},
    {"MidiOutStatus", 6336, 512}, {"MidiOutData1", 6848, 512}, {"MidiOutData2", 7360, 512},
    {"MidiOutDeltaFrames", 7872, 2048}, {"MidiOutCount", 9920, 4},
    {"AutomationOpcode", 9928, 2048}, {"AutomationIndex", 11976, 2048},
    {"AutomationValue", 14024, 2048}, {"AutomationCount", 16072, 4},
    {"TarrowPriority", 16080, 4}, {"HostVersion", 16084, 4}, {"HostCallbackResult", 16088, 4},
    {"HostCallbackIndex", 16092, 4}, {"HostCallbackValue", 16096, 4}, {"HostCurrentId", 16100, 4},
    {"IdleResult", 16104, 4}, {"EditorWindowCreated", 16108, 1}, {"EditorRect", 16110, 8},
    {"HostCallbackOpt", 16120, 4}, {"SampleRate", 16124, 4}, {"ParamValue", 16128, 4},
    {"PanLawGain", 16144, 4}, {"PluginLoaded", 16148, 1}, {"StartupFinished", 16149, 1},
    {"TarrowAttached", 16155, 1}, {"DispatcherBoolResult", 16156, 1}, {"ParamBoolResult", 16157, 1},
    {"IsPreset", 16158, 1}, {"HostCallbackBoolResult", 16159, 1}, {"PendingIoChanged", 16160, 1},
    {"PendingWantMidi", 16161, 1}, {"PendingNeedIdle", 16162, 1}, {"PendingUpdateDisplay", 16163, 1},
    {"PendingWantMidiValue", 16164, 4}, {"TarrowGroup", 16168, 4}, {"LinkBroken", 16172, 1},
    {"ForceGuiRefresh", 16175, 1}, {"HostCanDoAnswers", 16176, 48}, {"AudioCallKind", 16224, 2},
    {"EditorOpen", 16227, 1}, {"UseIpcThreadSafety", 16228, 1}, {"DisableMulticore", 16229, 1},
    {"IgnoreEffEditKey", 16230, 1}, {"AutomationSuppressed", 16231, 1},
    {"ForceChildWindowClipping", 16232, 1}, {"EditorIdleSuppressed", 16233, 1},
    {"EditorIdleAllowed", 16234, 1}, {"CrashDetection", 16235, 1}, {"EngineIdleHandling", 16236, 1},
    {"NoThreadPriorityBoost", 16238, 1}, {"RunInExistingTarrow", 16240, 1},
    {"EffSetChunkCompatibility", 16243, 1}, {"PluginSendsMidi", 16244, 1},
    {"PluginSpecialCase", 16246, 1}, {"HostIsKore2", 16247, 1}, {"MainHostErrorWarning", 16248, 1},
    {"LegacyIntegratedMode", 16249, 1}, {"UseSeparatedGui", 16250, 1}, {"GuiAutoclose", 16251, 1},
    {"PerformanceMode", 16252, 1}, {"Opcode19Compatibility", 16253, 1},
    {"PreventMainHostWindowControl", 16254, 1}, {"DirtyClose", 16255, 1},
    {"GuiWindowAlwaysOnTop", 16256, 1}, {"UseDeprecatedOpcodes", 16257, 1}, {"ReportNoGui", 16258, 1},
    {"FollowHostCpu", 16259, 1},
    {"EffectUniqueId", 16260, 4}, {"ReportBridgeUniqueId", 16264, 1},
    {"TarrowProcessId", 16268, 4}, {"IntegratedGuiMode", 16272, 1},
    {"AutomationQueueNotEmpty", 16275, 1}, {"PinProperties", 16276, 128},
    {"InputArrangement", 16404, 904}, {"OutputArrangement", 17308, 904},
    {"PatchChunkInfo", 18212, 64}, {"TimeInfo", 18288, 88}, {"BlockSize", 18376, 4},
    {"NotBridgeable", 18380, 4}, {"QuietHost", 18384, 4}, {"ParameterProperties", 18396, 152},
    {"KeyCharacter", 18548, 4}, {"KeyModifier", 18552, 4}, {"VirtualKey", 18556, 4},
    {"MidiKeyProgramIndex", 18560, 4}, {"MidiKeyNumber", 18564, 4}, {"MidiKeyReserved", 18632, 4},
    {"MidiKeyFlags", 18636, 4}, {"MidiProgramName", 18640, 80}, {"MidiCategoryFlags", 18720, 4},
    {"MidiCategoryName", 18724, 64}, {"MidiCategoryParent", 18792, 4}, {"MidiCategoryIndex", 18796, 4},
    {"PerformanceBypasses", 18840, 4}, {"MidiInHandedOver", 18844, 4}, {"HostAudioRealTime", 18848, 1},
    {"DelayedFrames", 18852, 4}, {"HostCallbackSequence", 18856, 4},
    {"HostCallbackReplySequence", 18860, 4},
    {"HangTimeout", 18864, 4}, {"MainThreadCall", 18868, 4}, {"MainThreadCallSerial", 18872, 4},
    {"MainThreadCallSinceMs", 18876, 4},
    {"HostCallbackRoute", 18896, 4}, {"NestedCallRoute", 18900, 4}, {"AutomationFromAudio", 18904, 1},
    {"RestartAfterCrash", 18928, 1},
    {"InputPinConnections", 19056, 128}, {"OutputPinConnections", 19184, 128},
    {"PluginVstVersion", 19336, 4}, {"HostProcessId", 19344, 4}, {"InputLatency", 19348, 4},
    {"OutputLatency", 19352, 4},
};

template <std::size_t N>
void expectTable(const char* record, const kx::block::FieldInfo (&actual)[N], const Expected* expected,
                 std::size_t expectedCount) {
    std::map<std::string, const kx::block::FieldInfo*> byName;
    for (const auto& f : actual) byName[f.name] = &f;
    for (std::size_t i = 0; i < expectedCount; ++i) {
        const Expected& e = expected[i];
        auto it = byName.find(e.name);
        if (it == byName.end()) {
            ADD_FAILURE() << record << ": field " << e.name << " is missing from the layout header";
            continue;
        }
        EXPECT_EQ(it->second->offset, e.offset) << record << ": offset of " << e.name;
        EXPECT_EQ(it->second->width, e.width) << record << ": width of " << e.name;
        byName.erase(it);
    }
    for (const auto& left : byName)
        ADD_FAILURE() << record << ": field " << left.first << " at " << left.second->offset
                      << " is not part of the agreed layout";
}

TEST(BlockLayout, EveryFieldHasItsAgreedOffsetAndWidth) {
    EXPECT_EQ(kx::block::kBlockSize, 19360u);
    expectTable("plug-in block", kx::block::kFields, kBlock, sizeof(kBlock) / sizeof(kBlock[0]));
}

TEST(BlockLayout, TypedHandlesMatchTheTable) {
    using namespace kx::block;
    // Spot checks through the names the code uses, one per kind.
    EXPECT_EQ(PluginLoaded.offset, 16148u);
    EXPECT_EQ(DispatcherValue.offset, 2588u);
    EXPECT_EQ(SampleRate.offset, 16124u);
    EXPECT_EQ(AudioCallKind.offset, 16224u);
    EXPECT_EQ(EffectName.width, 96u);
    EXPECT_EQ(MidiOutDeltaFrames.at(3).offset, 7872u + 12u);
    EXPECT_EQ(AutomationValue.at(511).offset, 14024u + 2044u);
    EXPECT_EQ(InputArrangementType.offset, 16404u);
    EXPECT_EQ(InputArrangementChannels.offset, 16408u);
    EXPECT_EQ(OutputArrangementType.offset, 17308u);
    EXPECT_EQ(OutputArrangementChannels.offset, 17312u);
    EXPECT_EQ(kArrangementSpeakersOffset + InputArrangement.offset, 16412u);
    EXPECT_EQ(arrangementSegmentSize(9), 9u * 112u + 904u);
    EXPECT_EQ(kFreeQueueEntry, -2523);
    EXPECT_EQ(kNoArrangement, -102);
    EXPECT_EQ(kMidiInQueue.count.offset, 6328u);
    EXPECT_EQ(kMidiOutQueue.status.offset, 6336u);
}

TEST(BlockLayout, ShareRequestAndProbeRecords) {
    const Expected share[] = {{"PluginPath", 0, 512}, {"Reserved", 512, 512}, {"LinkName", 1024, 1028},
                              {"Group", 2052, 4}};
    EXPECT_EQ(kx::share_request::kSize, 2056u);
    expectTable("share request", kx::share_request::kFields, share, 4);
    const Expected probe[] = {{"PluginPath", 0, 1024}, {"Loaded", 1024, 1}, {"UniqueId", 1028, 4},
                              {"Flags", 1032, 4}};
    EXPECT_EQ(kx::probe::kSize, 1036u);
    expectTable("probe memory", kx::probe::kFields, probe, 4);
    // The tagged probe's record begins with the plain one.
    const Expected extended[] = {{"PluginPath", 0, 1024}, {"Loaded", 1024, 1},   {"Refusal", 1025, 1},
                                 {"UniqueId", 1028, 4},   {"Flags", 1032, 4},    {"Category", 1036, 4},
                                 {"Name", 1040, 64},      {"Failure", 1104, 512}, {"Vendor", 1616, 64}};
    EXPECT_EQ(kx::probe::kExtendedSize, 1680u);
    expectTable("extended probe memory", kx::probe::kExtendedFields, extended, 9);
    EXPECT_EQ(kx::probe::Refusal.offset, 1025u);
    EXPECT_EQ(kx::probe::Category.offset, 1036u);
    EXPECT_EQ(kx::probe::Name.offset, 1040u);
    EXPECT_EQ(kx::probe::Failure.offset, 1104u);
    EXPECT_EQ(kx::probe::Vendor.offset, 1616u);
}

// The accessors write exactly the bytes of their field, little-endian.
TEST(BlockLayout, AccessorsWriteLittleEndianBytesInPlace) {
    alignas(8) unsigned char raw[kx::block::kBlockSize] = {};
    const kx::PluginBlockView b = kx::PluginBlockView::overBlock(raw);
    b.set(kx::block::TarrowProcessId, 0x11223344);
    EXPECT_EQ(raw[16268], 0x44);
    EXPECT_EQ(raw[16271], 0x11);
    EXPECT_EQ(raw[16267], 0);
    EXPECT_EQ(raw[16272], 0);
    b.set(kx::block::AudioCallKind, static_cast<std::int16_t>(-1));
    EXPECT_EQ(raw[16224], 0xFF);
    EXPECT_EQ(raw[16225], 0xFF);
    EXPECT_EQ(raw[16226], 0);
    b.set(kx::block::SampleRate, 48000.0f);
    float f;
    std::memcpy(&f, raw + 16124, 4);
    EXPECT_EQ(f, 48000.0f);
    b.set(kx::block::EditorRect, kx::block::kRectRight, 640);
    EXPECT_EQ(raw[16116] | (raw[16117] << 8), 640);
    b.set(kx::block::MidiInDeltaFrames, 511, kx::block::kFreeQueueEntry);
    std::int32_t d;
    std::memcpy(&d, raw + 4280 + 4 * 511, 4);
    EXPECT_EQ(d, -2523);
    // Out of range entries are ignored rather than written past the array.
    b.set(kx::block::MidiInDeltaFrames, 512, 7);
    std::memcpy(&d, raw + 6328, 4);
    EXPECT_EQ(d, 0);
}

TEST(BlockLayout, TextSlotsAreBoundedAndTerminated) {
    alignas(8) unsigned char raw[kx::block::kBlockSize];
    std::memset(raw, 0xAB, sizeof raw);
    const kx::PluginBlockView b = kx::PluginBlockView::overBlock(raw);
    b.setText(kx::block::EffectName, std::string(200, 'x'));
    EXPECT_EQ(b.text(kx::block::EffectName), std::string(95, 'x'));
    EXPECT_EQ(raw[2272 + 95], 0);
    EXPECT_EQ(raw[2272 + 96], 0xAB) << "the next slot was touched";
    b.setText(kx::block::EffectName, "Reverb");
    EXPECT_EQ(b.text(kx::block::EffectName), "Reverb");
    EXPECT_EQ(raw[2272 + 50], 0) << "the rest of the slot is cleared";
    // A slot without a NUL (a peer wrote all 96 bytes) reads no further than the slot.
    std::memset(raw + 2080, 'v', 96);
    EXPECT_EQ(b.text(kx::block::PluginVendor), std::string(96, 'v'));
}

TEST(BlockLayout, ViewRefusesFieldsOutsideIt) {
    alignas(8) unsigned char raw[64] = {};
    const kx::PluginBlockView small(raw, sizeof raw);
    small.set(kx::block::HostProcessId, 5);  // far beyond 64 bytes: ignored
    EXPECT_EQ(small.get(kx::block::HostProcessId), 0);
    EXPECT_EQ(small.text(kx::block::PluginPath), "");
    small.setText(kx::block::LinkName, "abc");  // 96 bytes do not fit in 64
    EXPECT_EQ(raw[0], 0);
}

}  // namespace
