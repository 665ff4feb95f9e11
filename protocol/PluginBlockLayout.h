// The shared plug-in data block: the byte layout that the 64-bit engine and the
// 32-bit tarrow agree on, and the other fixed-layout records of a link (the
// share request, the probe memory).
//
// This header is the one place where a byte offset of these records is written
// as a number. Everything else names the field: kx::block::PluginLoaded, not
// 16148. The block holds no pointers and no handles; every integer is a
// little-endian fixed-width value, every text a NUL-terminated 8-bit string in
// a slot of fixed size.
//
// Changing an offset or a width here breaks every engine and tarrow already
// installed beside each other: both sides of a link must be built from the same
// table. tests/protocol/BlockLayoutTest.cpp restates the table and fails when
// this header drifts from it; if it fails, the header is wrong, not the test,
// unless the whole bundle is meant to move to a new layout together.
//
// Thread use: the block is plain memory shared by two processes. Its call frames
// are ordered by the link semaphores (a side writes its inputs, releases the
// request semaphore, the other side reads after its wait). PluginBlockView
// (PluginBlock.h) reads and writes scalars atomically so that flags such as
// LinkBroken may also be polled by threads that do not own a frame.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the shared block is little-endian and is accessed in native order");

namespace kx {
namespace block {

// Size of the shared plug-in data block in bytes, the same in both bitnesses.
inline constexpr std::uint32_t kBlockSize = 19360;

// What a field holds. The width of a scalar kind is fixed; arrays, texts and
// byte ranges carry their width in the table.
enum class FieldKind : std::uint8_t {
    Byte,          // unsigned 8-bit flag or value (0 = off)
    Int16,         // signed 16-bit
    Int32,         // signed 32-bit
    Float32,       // IEEE single
    Text,          // NUL-terminated 8-bit text in a slot of `width` bytes
    Bytes,         // opaque bytes (a VST record copied by value, a byte array)
    Int16Array,    // width / 2 signed 16-bit values
    Int32Array,    // width / 4 signed 32-bit values
    Float32Array,  // width / 4 IEEE singles
};

// One field of a record: where it starts and how many bytes it covers.
struct Field {
    std::uint32_t offset;
    std::uint32_t width;
    constexpr std::uint32_t end() const { return offset + width; }
};

// Typed field handles, so that an accessor cannot read a flag as an int32.
struct ByteField : Field {};
struct Int16Field : Field {};
struct Int32Field : Field {};
struct Float32Field : Field {};
struct TextField : Field {};
struct BytesField : Field {};
struct Int16ArrayField : Field {
    constexpr std::uint32_t count() const { return width / 2; }
};
struct Int32ArrayField : Field {
    constexpr std::uint32_t count() const { return width / 4; }
    constexpr Int32Field at(std::uint32_t i) const { return Int32Field{{offset + 4 * i, 4}}; }
};
struct Float32ArrayField : Field {
    constexpr std::uint32_t count() const { return width / 4; }
    constexpr Float32Field at(std::uint32_t i) const { return Float32Field{{offset + 4 * i, 4}}; }
};

// The whole table: X(name, offset, width, kind). Sorted by offset, no overlaps
// (checked below). Gaps are unused bytes, zero as created.
#define KX_PLUGIN_BLOCK_FIELDS(X)                                                     \
    /* Header and strings */                                                          \
    X(LinkName, 0, 96, Text)                 /* link name, suffix of object names */  \
    X(PluginPath, 96, 512, Text)             /* full path of the plug-in file */      \
    X(EngineCurrentDirectory, 608, 512, Text)                                         \
    X(VersionText, 1120, 96, Text)           /* engine's bridge version text */       \
    X(NameSlot, 1216, 96, Text)              /* effSetProgramName in, effShellGetNextPlugin out, MidiKeyName.keyName */ \
    X(ParamProgramName, 1312, 96, Text)      /* parameter-frame kind 6 */             \
    X(HostCanDoText, 1408, 96, Text)         /* canDo the plug-in asks the host */    \
    X(PluginCanDoText, 1504, 96, Text)       /* canDo the host asks (effCanDo) */     \
    X(ParamLabel, 1600, 96, Text)                                                     \
    X(ParamName, 1696, 96, Text)                                                      \
    X(ParamDisplay, 1792, 96, Text)                                                   \
    X(ProgramName, 1888, 96, Text)                                                    \
    X(ProgramNameIndexed, 1984, 96, Text)                                             \
    X(PluginVendor, 2080, 96, Text)                                                   \
    X(PluginProduct, 2176, 96, Text)                                                  \
    X(EffectName, 2272, 96, Text)                                                     \
    X(HostVendor, 2368, 96, Text)                                                     \
    X(HostProduct, 2464, 96, Text)                                                    \
    /* Call registers */                                                              \
    X(HostVendorVersion, 2560, 4, Int32)                                              \
    X(LastHostCallbackOpcode, 2564, 4, Int32) /* diagnostic, -1 at start */           \
    X(LastDispatcherOpcode, 2568, 4, Int32)   /* diagnostic, -1 at start */           \
    X(ProcessLevel, 2572, 4, Int32)                                                   \
    X(HostCallbackOpcode, 2576, 4, Int32)     /* -1 at start */                       \
    X(DispatcherOpcode, 2580, 4, Int32)                                               \
    X(DispatcherIndex, 2584, 4, Int32)                                                \
    X(DispatcherValue, 2588, 4, Int32)        /* low 32 bits in; result of several opcodes */ \
    X(DispatcherResult, 2592, 4, Int32)       /* effGetProgram, effCanDo */           \
    X(ParamProgramResult, 2596, 4, Int32)     /* parameter-frame kind 6 */            \
    X(VendorVersionResult, 2600, 4, Int32)                                            \
    X(ParamKind, 2604, 4, Int32)              /* -1 when idle */                      \
    X(ParamIndex, 2608, 4, Int32)                                                     \
    /* AEffect mirror */                                                              \
    X(EffectFlags, 2612, 4, Int32)                                                    \
    X(EffectMagic, 2616, 4, Int32)                                                    \
    X(NumInputs, 2620, 4, Int32)                                                      \
    X(NumOutputs, 2624, 4, Int32)                                                     \
    X(NumParams, 2628, 4, Int32)                                                      \
    X(NumPrograms, 2632, 4, Int32)                                                    \
    X(InitialDelay, 2636, 4, Int32)                                                   \
    X(IoRatio, 2640, 4, Float32)                                                      \
    X(OffQualities, 2644, 4, Int32)                                                   \
    X(RealQualities, 2648, 4, Int32)                                                  \
    X(BlockFrames, 2652, 4, Int32)            /* frames of the current audio block */ \
    X(HostLanguage, 2656, 4, Int32)                                                   \
    X(SetChunkSize, 2660, 4, Int32)                                                   \
    X(GetChunkSize, 2664, 4, Int32)                                                   \
    X(HostAudioCpu, 2668, 4, Int32)           /* CPU of the host's audio thread, -1 unknown */ \
    X(HostFpMode, 2672, 4, Int32)             /* FTZ, DAZ and rounding of the host's audio thread */ \
    X(EffectVersion, 2676, 4, Int32)                                                  \
    X(EffectFuture, 2680, 56, Bytes)                                                  \
    X(PlugCategoryResult, 2736, 4, Int32)                                             \
    X(ProcessPrecision, 2740, 4, Int32)                                               \
    /* Queues */                                                                      \
    X(MidiInStatus, 2744, 512, Bytes)                                                 \
    X(MidiInData1, 3256, 512, Bytes)                                                  \
    X(MidiInData2, 3768, 512, Bytes)                                                  \
    X(MidiInDeltaFrames, 4280, 2048, Int32Array)                                      \
    X(MidiInCount, 6328, 4, Int32)                                                    \
    X(MidiOutStatus, 6336, 512, Bytes)                                                \
    X(MidiOutData1, 6848, 512, Bytes)                                                 \
    X(MidiOutData2, 7360, 512, Bytes)                                                 \
    X(MidiOutDeltaFrames, 7872, 2048, Int32Array)                                     \
    X(MidiOutCount, 9920, 4, Int32)                                                   \
    X(AutomationOpcode, 9928, 2048, Int32Array)                                       \
    X(AutomationIndex, 11976, 2048, Int32Array)                                       \
    X(AutomationValue, 14024, 2048, Float32Array)                                     \
    X(AutomationCount, 16072, 4, Int32)                                               \
    /* Frame scalars and state bytes */                                               \
    X(TarrowPriority, 16080, 4, Int32)        /* TARROW_PRIORITY */                   \
    X(HostVersion, 16084, 4, Int32)           /* answer to audioMasterVersion */      \
    X(HostCallbackResult, 16088, 4, Int32)                                            \
    X(HostCallbackIndex, 16092, 4, Int32)                                             \
    X(HostCallbackValue, 16096, 4, Int32)                                             \
    X(HostCurrentId, 16100, 4, Int32)         /* audioMasterCurrentId */              \
    X(IdleResult, 16104, 4, Int32)                                                    \
    X(EditorWindowCreated, 16108, 1, Byte)                                            \
    X(EditorRect, 16110, 8, Int16Array)       /* ERect top, left, bottom, right */    \
    X(HostCallbackOpt, 16120, 4, Float32)                                             \
    X(SampleRate, 16124, 4, Float32)                                                  \
    X(ParamValue, 16128, 4, Float32)                                                  \
    X(PanLawGain, 16144, 4, Float32)                                                  \
    X(PluginLoaded, 16148, 1, Byte)                                                   \
    X(StartupFinished, 16149, 1, Byte)                                                \
    X(TarrowAttached, 16155, 1, Byte)                                                 \
    X(DispatcherBoolResult, 16156, 1, Byte)                                           \
    X(ParamBoolResult, 16157, 1, Byte)                                                \
    X(IsPreset, 16158, 1, Byte)                                                       \
    X(HostCallbackBoolResult, 16159, 1, Byte)                                         \
    X(PendingIoChanged, 16160, 1, Byte)                                               \
    X(PendingWantMidi, 16161, 1, Byte)                                                \
    X(PendingNeedIdle, 16162, 1, Byte)                                                \
    X(PendingUpdateDisplay, 16163, 1, Byte)                                           \
    X(PendingWantMidiValue, 16164, 4, Int32)                                          \
    X(TarrowGroup, 16168, 4, Int32)           /* RUN_IN_SAME_TARROW_GROUP */          \
    X(LinkBroken, 16172, 1, Byte)                                                     \
    X(ForceGuiRefresh, 16175, 1, Byte)        /* FORCE_GUI_REFRESH */                 \
    X(HostCanDoAnswers, 16176, 48, Int16Array)                                        \
    X(AudioCallKind, 16224, 2, Int16)                                                 \
    X(EditorOpen, 16227, 1, Byte)                                                     \
    X(UseIpcThreadSafety, 16228, 1, Byte)     /* USE_IPC_THREAD_SAFETY */             \
    X(DisableMulticore, 16229, 1, Byte)       /* DISABLE_MULTICORE */                 \
    X(IgnoreEffEditKey, 16230, 1, Byte)       /* IGNORE_EFFEDITKEY */                 \
    X(AutomationSuppressed, 16231, 1, Byte)   /* SLUGGISH_GUI_FIX after effOpen */    \
    X(ForceChildWindowClipping, 16232, 1, Byte) /* FORCE_CHILD_WINDOW_CLIPPING */     \
    X(EditorIdleSuppressed, 16233, 1, Byte)                                           \
    X(EditorIdleAllowed, 16234, 1, Byte)                                              \
    X(CrashDetection, 16235, 1, Byte)         /* CRASH_DETECTION */                   \
    X(EngineIdleHandling, 16236, 1, Byte)                                             \
    X(NoThreadPriorityBoost, 16238, 1, Byte)  /* engine leaves it 0 */                \
    X(RunInExistingTarrow, 16240, 1, Byte)    /* RUN_IN_EXISTING_TARROW */            \
    X(EffSetChunkCompatibility, 16243, 1, Byte) /* EFFSETCHUNK_COMPATIBILITY_OPTION */ \
    X(PluginSendsMidi, 16244, 1, Byte)                                                \
    X(PluginSpecialCase, 16246, 1, Byte)      /* the plug-in CHINEELIUQIN */          \
    X(HostIsKore2, 16247, 1, Byte)                                                    \
    X(MainHostErrorWarning, 16248, 1, Byte)   /* MAIN_HOST_ERROR_WARNING */           \
    X(LegacyIntegratedMode, 16249, 1, Byte)   /* LEGACY_INTEGRATED_MODE */            \
    X(UseSeparatedGui, 16250, 1, Byte)        /* USE_SEPARATED_GUI */                 \
    X(GuiAutoclose, 16251, 1, Byte)           /* GUI_AUTOCLOSE */                     \
    X(PerformanceMode, 16252, 1, Byte)        /* PERFORMANCE_MODE: 0, 1, or 2 (never waits) */ \
    X(Opcode19Compatibility, 16253, 1, Byte)  /* OPCODE19_COMPATIBILITY_OPTION */     \
    X(PreventMainHostWindowControl, 16254, 1, Byte) /* PREVENT_MAIN_HOST_WINDOW_CONTROL_ON_GUI_CLOSE */ \
    X(DirtyClose, 16255, 1, Byte)             /* DIRTY_CLOSE */                       \
    X(GuiWindowAlwaysOnTop, 16256, 1, Byte)   /* GUI_WINDOW_ALWAYS_ON_TOP */          \
    X(UseDeprecatedOpcodes, 16257, 1, Byte)   /* USE_DEPRECATED_OPCODES */            \
    X(ReportNoGui, 16258, 1, Byte)            /* REPORT_NO_GUI */                     \
    X(FollowHostCpu, 16259, 1, Byte)          /* FOLLOW_HOST_CPU */                   \
    X(EffectUniqueId, 16260, 4, Int32)        /* the plug-in's own uniqueID */        \
    X(ReportBridgeUniqueId, 16264, 1, Byte)   /* REPORT_BRIDGE_UNIQUE_ID */           \
    X(TarrowProcessId, 16268, 4, Int32)                                               \
    X(IntegratedGuiMode, 16272, 1, Byte)      /* inverse of USE_SEPARATED_GUI */      \
    X(AutomationQueueNotEmpty, 16275, 1, Byte)                                        \
    X(PinProperties, 16276, 128, Bytes)       /* VstPinProperties */                  \
    X(InputArrangement, 16404, 904, Bytes)    /* inline VstSpeakerArrangement, <= 8 speakers */ \
    X(OutputArrangement, 17308, 904, Bytes)                                           \
    X(PatchChunkInfo, 18212, 64, Bytes)       /* VstPatchChunkInfo */                 \
    X(TimeInfo, 18288, 88, Bytes)             /* VstTimeInfo */                       \
    X(BlockSize, 18376, 4, Int32)             /* effSetBlockSize */                   \
    X(NotBridgeable, 18380, 4, Int32)         /* the DLL exports KestrixBootstrap */  \
    X(QuietHost, 18384, 4, Int32)             /* host quirk: no load-failure message */ \
    X(ParameterProperties, 18396, 152, Bytes) /* VstParameterProperties */            \
    X(KeyCharacter, 18548, 4, Int32)                                                  \
    X(KeyModifier, 18552, 4, Int32)                                                   \
    X(VirtualKey, 18556, 4, Int32)                                                    \
    X(MidiKeyProgramIndex, 18560, 4, Int32)   /* MidiKeyName.thisProgramIndex */      \
    X(MidiKeyNumber, 18564, 4, Int32)         /* MidiKeyName.thisKeyNumber */         \
    X(MidiKeyReserved, 18632, 4, Int32)                                               \
    X(MidiKeyFlags, 18636, 4, Int32)                                                  \
    X(MidiProgramName, 18640, 80, Bytes)      /* MidiProgramName */                   \
    X(MidiCategoryFlags, 18720, 4, Int32)                                             \
    X(MidiCategoryName, 18724, 64, Text)                                              \
    X(MidiCategoryParent, 18792, 4, Int32)                                            \
    X(MidiCategoryIndex, 18796, 4, Int32)                                             \
    X(PerformanceBypasses, 18840, 4, Int32)   /* blocks bypassed without waiting because the tarrow was busy */ \
    X(MidiInHandedOver, 18844, 4, Int32)      /* performance modes: MIDI in entries that belong to the handed-over block */ \
    X(HostAudioRealTime, 18848, 1, Byte)      /* performance mode 2: the host's audio thread runs real-time */ \
    X(DelayedFrames, 18852, 4, Int32)         /* performance modes: frames of the plug-in's output the output segment carries */ \
    X(HostCallbackSequence, 18856, 4, Int32)  /* number of the host-callback request in the frame */ \
    X(HostCallbackReplySequence, 18860, 4, Int32) /* number of the request the last reply answers */ \
    X(HangTimeout, 18864, 4, Int32)           /* HANG_TIMEOUT: seconds a plug-in may not answer before it is ended, 0: ask */ \
    X(MainThreadCall, 18868, 4, Int32)        /* tarrow: the opcode + 1 its main thread runs in the plug-in, 0: none */ \
    X(MainThreadCallSerial, 18872, 4, Int32)  /* tarrow: counts the main thread's plug-in calls as they start */ \
    X(MainThreadCallSinceMs, 18876, 4, Int32) /* tarrow: when that call started, mlMonotonicMs() (low 32 bits) */ \
    X(HostCallbackRoute, 18896, 4, Int32)     /* the waiting call whose thread serves the host-callback request (CallRoute) */ \
    X(NestedCallRoute, 18900, 4, Int32)       /* a call made inside a served host callback, for the plug-in thread that waits (CallRoute) */ \
    X(AutomationFromAudio, 18904, 1, Byte)    /* the plug-in automated on its audio thread outside a waited block */ \
    X(RestartAfterCrash, 18928, 1, Byte)      /* RESTART_AFTER_CRASH: the engine starts an ended tarrow again */ \
    X(InputPinConnections, 19056, 128, Bytes)                                         \
    X(OutputPinConnections, 19184, 128, Bytes)                                        \
    X(PluginVstVersion, 19336, 4, Int32)                                              \
    X(HostProcessId, 19344, 4, Int32)                                                 \
    X(InputLatency, 19348, 4, Int32)          /* -1 = not fetched */                  \
    X(OutputLatency, 19352, 4, Int32)         /* -1 = not fetched */

#define KX_BLOCK_DECLARE_FIELD(name, off, wid, kind) \
    inline constexpr kind##Field name{{off, wid}};
KX_PLUGIN_BLOCK_FIELDS(KX_BLOCK_DECLARE_FIELD)
#undef KX_BLOCK_DECLARE_FIELD

// The table as data, for the static checks below and for the layout tests.
struct FieldInfo {
    const char* name;
    std::uint32_t offset;
    std::uint32_t width;
    FieldKind kind;
};
#define KX_BLOCK_FIELD_INFO(name, off, wid, kind) FieldInfo{#name, off, wid, FieldKind::kind},
inline constexpr FieldInfo kFields[] = {KX_PLUGIN_BLOCK_FIELDS(KX_BLOCK_FIELD_INFO)};
#undef KX_BLOCK_FIELD_INFO
inline constexpr std::size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

// --- Sub-layouts inside the fields above -----------------------------------

// Queue markers and sizes.
inline constexpr std::int32_t kFreeQueueEntry = -2523;  // delta frames / opcode of a free entry
inline constexpr std::uint32_t kQueueEntries = 512;
inline constexpr std::uint32_t kQueueCapacity = 511;    // at most this many entries are used

// The two MIDI queues share one shape.
struct MidiQueueLayout {
    BytesField status, data1, data2;
    Int32ArrayField deltaFrames;
    Int32Field count;
};
inline constexpr MidiQueueLayout kMidiInQueue{MidiInStatus, MidiInData1, MidiInData2,
                                              MidiInDeltaFrames, MidiInCount};
inline constexpr MidiQueueLayout kMidiOutQueue{MidiOutStatus, MidiOutData1, MidiOutData2,
                                               MidiOutDeltaFrames, MidiOutCount};

// An inline speaker arrangement: type, numChannels, up to 8 VstSpeakerProperties.
inline constexpr std::int32_t kNoArrangement = -102;  // `type` of a missing arrangement
inline constexpr std::uint32_t kArrangementTypeOffset = 0;
inline constexpr std::uint32_t kArrangementChannelsOffset = 4;
inline constexpr std::uint32_t kArrangementSpeakersOffset = 8;
inline constexpr std::uint32_t kSpeakerPropertiesSize = 112;
inline constexpr std::uint32_t kInlineSpeakers = 8;
inline constexpr Int32Field InputArrangementType{{InputArrangement.offset + kArrangementTypeOffset, 4}};
inline constexpr Int32Field InputArrangementChannels{{InputArrangement.offset + kArrangementChannelsOffset, 4}};
inline constexpr Int32Field OutputArrangementType{{OutputArrangement.offset + kArrangementTypeOffset, 4}};
inline constexpr Int32Field OutputArrangementChannels{{OutputArrangement.offset + kArrangementChannelsOffset, 4}};
// Size of an arrangement segment for n channels (the inline size plus n records).
constexpr std::uint32_t arrangementSegmentSize(std::uint32_t channels) {
    return channels * kSpeakerPropertiesSize + InputArrangement.width;
}

// Editor rectangle entries (int16 each).
enum EditorRectEntry : std::uint32_t { kRectTop = 0, kRectLeft = 1, kRectBottom = 2, kRectRight = 3 };

// Values of PerformanceMode: processing in the host's call, in the background
// with the host waiting for the previous block's outputs, or in the background
// with the host never waiting (a block the tarrow is still busy with costs the
// next block a bypass, counted in PerformanceBypasses).
enum PerformanceModeValue : std::uint8_t { kSynchronous = 0, kBackground = 1, kNeverWaits = 2 };

// Values of the parameter-frame kind (ParamKind).
enum ParamFrameKind : std::int32_t {
    kParamIdle = -1,
    kParamSet = 0,
    kParamGet = 1,
    kParamName = 2,
    kParamLabel = 3,
    kParamDisplay = 4,
    kParamProgramNameIndexed = 5,
    kParamGetProgram = 6,
    kParamCanDo = 51,
    kParamStartProcess = 71,
};

// --- Static checks ---------------------------------------------------------

constexpr std::uint32_t scalarWidth(FieldKind k) {
    switch (k) {
    case FieldKind::Byte: return 1;
    case FieldKind::Int16: return 2;
    case FieldKind::Int32:
    case FieldKind::Float32: return 4;
    default: return 0;
    }
}
constexpr std::uint32_t elementWidth(FieldKind k) {
    switch (k) {
    case FieldKind::Int16Array: return 2;
    case FieldKind::Int32Array:
    case FieldKind::Float32Array: return 4;
    default: return scalarWidth(k);
    }
}
// Every field lies inside the record, the table is sorted and nothing overlaps;
// scalars have their kind's width and are aligned to it (so that both sides
// may access them atomically).
constexpr bool tableIsSound(const FieldInfo* fields, std::size_t n, std::uint32_t recordSize) {
    for (std::size_t i = 0; i < n; ++i) {
        const FieldInfo& f = fields[i];
        if (f.width == 0 || f.offset + f.width > recordSize) return false;
        if (i > 0 && fields[i - 1].offset + fields[i - 1].width > f.offset) return false;
        if (scalarWidth(f.kind) != 0 && scalarWidth(f.kind) != f.width) return false;
        const std::uint32_t e = elementWidth(f.kind);
        if (e != 0 && (f.offset % e != 0 || f.width % e != 0)) return false;
    }
    return true;
}
static_assert(tableIsSound(kFields, kFieldCount, kBlockSize),
              "plug-in block table: a field overlaps another, leaves the block or is misaligned");
static_assert(kMidiInQueue.deltaFrames.count() == kQueueEntries &&
                  kMidiOutQueue.deltaFrames.count() == kQueueEntries &&
                  AutomationOpcode.count() == kQueueEntries && AutomationIndex.count() == kQueueEntries &&
                  AutomationValue.count() == kQueueEntries && MidiInStatus.width == kQueueEntries,
              "queues hold 512 entries");
static_assert(kArrangementSpeakersOffset + kInlineSpeakers * kSpeakerPropertiesSize == InputArrangement.width,
              "an inline arrangement holds 8 speaker records");
// What the HostCanDoAnswers entries answer, in their order: the engine asks
// the host these at start-up, and the tarrow answers a plug-in's
// audioMasterCanDo for them from the block.
inline constexpr const char* kHostCanDoNames[] = {
    "shellCategory",       "shellCategory#0",       "sendVstEvents",
    "sendVstMidiEvent",    "sendVstTimeInfo",       "receiveVstEvents",
    "receiveVstMidiEvent", "receiveVstTimeInfo",    "reportConnectionChanges",
    "acceptIOChanges",     "sizeWindow",            "asyncProcessing",
    "offline",             "supplyIdle",            "supportShell",
    "openFileSelector",    "editFile",              "closeFileSelector",
    "startStopProcess",    "hasCockosExtensions",   "hasCockosViewAsConfig",
    "sendVstMidiEventFlagIsRealtime", "SteinbergRewireSlaveMode", "manageZenAssets",
};
static_assert(HostCanDoAnswers.count() == 24 && sizeof(kHostCanDoNames) / sizeof(kHostCanDoNames[0]) == 24,
              "24 canDo answers");
static_assert(PerformanceBypasses.offset == 18840 && MidiInHandedOver.offset == 18844 &&
                  MidiCategoryIndex.end() <= PerformanceBypasses.offset &&
                  HostAudioRealTime.offset == 18848 && HostAudioRealTime.end() <= DelayedFrames.offset &&
                  DelayedFrames.offset == 18852 && DelayedFrames.end() <= InputPinConnections.offset,
              "the performance mode fields use free bytes between the MIDI category and the pin connections");
static_assert(HostCallbackSequence.offset == 18856 && HostCallbackReplySequence.offset == 18860 &&
                  DelayedFrames.end() <= HostCallbackSequence.offset &&
                  HostCallbackReplySequence.end() <= InputPinConnections.offset,
              "the host-callback sequence numbers use free bytes before the pin connections");
static_assert(HangTimeout.offset == 18864 && HostCallbackReplySequence.end() <= HangTimeout.offset &&
                  MainThreadCall.offset == 18868 && MainThreadCallSerial.offset == 18872 &&
                  MainThreadCallSinceMs.offset == 18876 && MainThreadCallSinceMs.end() <= 18896,
              "the hang watch uses free bytes 18864 to 18895");
static_assert(HostCallbackRoute.offset == 18896 && NestedCallRoute.offset == 18900 &&
                  AutomationFromAudio.offset == 18904 && MainThreadCallSinceMs.end() <= HostCallbackRoute.offset &&
                  AutomationFromAudio.end() <= 18928,
              "the call routes use free bytes 18896 to 18927");
static_assert(RestartAfterCrash.offset == 18928 && RestartAfterCrash.end() <= 18960 &&
                  HostCallbackReplySequence.end() <= RestartAfterCrash.offset &&
                  RestartAfterCrash.end() <= InputPinConnections.offset,
              "the restart setting uses free bytes before the pin connections");
static_assert(EditorRect.count() == 4, "ERect has four int16");

}  // namespace block

// --- The share request: one message written to a share pipe ----------------
namespace share_request {
inline constexpr std::uint32_t kSize = 2056;
inline constexpr block::TextField PluginPath{{0, 512}};    // bounded copy, may lack a NUL
inline constexpr block::BytesField Reserved{{512, 512}};   // zero
inline constexpr block::TextField LinkName{{1024, 1028}};  // NUL-terminated
inline constexpr block::Int32Field Group{{2052, 4}};
inline constexpr block::FieldInfo kFields[] = {
    {"PluginPath", 0, 512, block::FieldKind::Text},
    {"Reserved", 512, 512, block::FieldKind::Bytes},
    {"LinkName", 1024, 1028, block::FieldKind::Text},
    {"Group", 2052, 4, block::FieldKind::Int32},
};
static_assert(block::tableIsSound(kFields, 4, kSize), "share request table");
static_assert(Group.end() == kSize && PluginPath.width == block::PluginPath.width,
              "share request covers 2056 bytes; its path slot is the block's");
}  // namespace share_request

// --- The probe memory "542": a tool asks a tarrow about one plug-in --------
namespace probe {
inline constexpr std::uint32_t kSize = 1036;
inline constexpr block::TextField PluginPath{{0, 1024}};
inline constexpr block::ByteField Loaded{{1024, 1}};
inline constexpr block::Int32Field UniqueId{{1028, 4}};
inline constexpr block::Int32Field Flags{{1032, 4}};
inline constexpr block::FieldInfo kFields[] = {
    {"PluginPath", 0, 1024, block::FieldKind::Text},
    {"Loaded", 1024, 1, block::FieldKind::Byte},
    {"UniqueId", 1028, 4, block::FieldKind::Int32},
    {"Flags", 1032, 4, block::FieldKind::Int32},
};
static_assert(block::tableIsSound(kFields, 4, kSize), "probe memory table");
// The longer record of a tagged probe: the plain record, then what the tool
// shows of the plug-in. Category is effGetPlugCategory's answer; Name is the
// effect name (effGetEffectName), else the product string, NUL-terminated.
// Refusal, when Loaded is 0, is why (a Refusal value, in the byte after
// Loaded that the plain record leaves unused); Failure then holds what goes
// with it: the loader's own message for kLoadFailed, the file name of the
// library not found for kMissingLibrary, else empty.
// Vendor, after it, is the plug-in's vendor string (effGetVendorString),
// NUL-terminated, empty when it gives none.
inline constexpr std::uint32_t kExtendedSize = 1680;
inline constexpr block::ByteField Refusal{{1025, 1}};
enum RefusalCode : std::uint8_t {
    kNotRefused = 0,      // loaded, or the tarrow did not say
    kLoadFailed = 1,      // the library does not load (Failure: the loader's message)
    kMissingLibrary = 2,  // a library it needs is not found (Failure: its file name)
    kNoEntryPoint = 3,    // neither "VSTPluginMain" nor "main"
    kNoEffect = 4,        // the entry point returned null
    kNotAnEffect = 5,     // the entry point returned an AEffect without kEffectMagic
    kShell = 6,           // effGetPlugCategory answered kPlugCategShell
    kNoUniqueId = 7,      // its uniqueID is 0
};
inline constexpr block::Int32Field Category{{1036, 4}};
inline constexpr block::TextField Name{{1040, 64}};
inline constexpr block::TextField Failure{{1104, 512}};
inline constexpr block::TextField Vendor{{1616, 64}};
inline constexpr block::FieldInfo kExtendedFields[] = {
    {"PluginPath", 0, 1024, block::FieldKind::Text},
    {"Loaded", 1024, 1, block::FieldKind::Byte},
    {"Refusal", 1025, 1, block::FieldKind::Byte},
    {"UniqueId", 1028, 4, block::FieldKind::Int32},
    {"Flags", 1032, 4, block::FieldKind::Int32},
    {"Category", 1036, 4, block::FieldKind::Int32},
    {"Name", 1040, 64, block::FieldKind::Text},
    {"Failure", 1104, 512, block::FieldKind::Text},
    {"Vendor", 1616, 64, block::FieldKind::Text},
};
static_assert(block::tableIsSound(kExtendedFields, 9, kExtendedSize), "extended probe memory table");
static_assert(Category.offset == kSize, "the extension begins where the plain record ends");
static_assert(Vendor.offset == Failure.offset + Failure.width, "the vendor follows the failure");
static_assert(Vendor.offset + Vendor.width == kExtendedSize, "the vendor ends the extended record");
}  // namespace probe

}  // namespace kx
