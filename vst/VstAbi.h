// Our own declarations of the VST 2.4 C binary interface.
//
// Written from the published facts of the interface (opcodes, structure
// layouts, offsets). Every size and offset is checked below with
// static_assert, in the 32-bit and in the 64-bit builds alike.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// On 32-bit Windows the callbacks are declared __cdecl explicitly, so the calling convention of
// every function pointer below does not depend on the compiler's default. Elsewhere the macro
// expands to nothing and the default convention applies.
#define VSTCALLBACK __cdecl
#else
#define VSTCALLBACK
#endif

namespace vst {

using int32 = std::int32_t;
using int16 = std::int16_t;
using VstIntPtr = std::intptr_t;

// Packs four characters into one int32, the first in the top byte. Each char goes through unsigned
// char so a negative char does not spread its sign bits. The shifts are done on uint32 so a top
// byte of 0x80 or more cannot overflow a signed value. Example: fourCC('V','s','t','P') is 0x56 <<
// 24 | 0x73 << 16 | 0x74 << 8 | 0x50, that is 0x56737450, as the check below asserts.
constexpr int32 fourCC(char a, char b, char c, char d) {
    return static_cast<int32>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                              (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                              (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

// The AudioEffect constructor writes this into AEffect::magic.
constexpr int32 kEffectMagic = fourCC('V', 's', 't', 'P');
// AudioEffectX::getVstVersion returns this by default.
constexpr int32 kVstVersion = 2400;

// Declared ahead so the callback types can take an AEffect* before the struct is defined.
struct AEffect;

// The host's callback: the plug-in passes its AEffect. The AudioEffect constructor stores one in
// audioMaster_ and callHost calls it. It has the same signature as the dispatcher type below,
// which carries calls the other way.
typedef VstIntPtr(VSTCALLBACK* audioMasterCallback)(AEffect* effect, int32 opcode, int32 index,
                                                    VstIntPtr value, void* ptr, float opt);
typedef VstIntPtr(VSTCALLBACK* AEffectDispatcherProc)(AEffect* effect, int32 opcode, int32 index,
                                                      VstIntPtr value, void* ptr, float opt);
// Shared by process and processReplacing; AudioEffect fills both with trampolines that forward to
// the virtual methods.
typedef void(VSTCALLBACK* AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs,
                                              int32 sampleFrames);
typedef void(VSTCALLBACK* AEffectProcessDoubleProc)(AEffect* effect, double** inputs,
                                                    double** outputs, int32 sampleFrames);
typedef void(VSTCALLBACK* AEffectSetParameterProc)(AEffect* effect, int32 index, float parameter);
typedef float(VSTCALLBACK* AEffectGetParameterProc)(AEffect* effect, int32 index);
// The type of a plug-in entry point: it receives the host callback and returns the AEffect, such
// as the one getAeffect gives.
typedef AEffect*(VSTCALLBACK* VstPluginEntry)(audioMasterCallback host);

// The host uses this struct by address, so field order, types and sizes must match the offsets
// asserted at the end of this file. On 64-bit builds each pointer and VstIntPtr is 8-byte aligned,
// which inserts the padding seen there.
struct AEffect {
    int32 magic;
    // Filled with dispatchEffectClass, which forwards to the virtual dispatcher.
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;  // deprecated accumulating call
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32 numPrograms;
    int32 numParams;
    int32 numInputs;
    int32 numOutputs;
    // Holds bits of VstAEffectFlags, changed through AudioEffect::setFlag.
    int32 flags;
    // On 64-bit builds this starts at 64, not 60: flags ends at 60 and VstIntPtr needs 8-byte
    // alignment.
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    int32 initialDelay;
    int32 realQualities;
    int32 offQualities;
    float ioRatio;
    // Holds the AudioEffect pointer that fromAEffect casts back, so it must stay set for the life
    // of the effect.
    void* object;
    void* user;
    int32 uniqueID;
    int32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Reserved bytes that bring the struct to 144 bytes on 32-bit and 192 on 64-bit builds; the
    // constructor's memset leaves them zero.
    char future[56];
};

// Each value is a single bit, so setFlag can set or clear one without touching the others.
// AudioEffect's canProcessReplacing, isSynth and similar setters use these values.
enum VstAEffectFlags : int32 {
    effFlagsHasEditor = 1,
    effFlagsHasClip = 2,
    effFlagsHasVu = 4,
    effFlagsCanMono = 8,
    effFlagsCanReplacing = 16,
    effFlagsProgramChunks = 32,
    effFlagsIsSynth = 256,
    effFlagsNoSoundInStop = 512,
    effFlagsExtIsAsync = 1024,
    effFlagsExtHasBuffer = 2048,
    effFlagsCanDoubleReplacing = 4096,
};

// The numbers run without gaps from 0 to 79, which lets OpcodeNames.cpp index a name table by
// opcode; both dispatchers switch on these values.
enum AEffectOpcodes : int32 {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditDraw = 16,
    effEditMouse = 17,
    effEditKey = 18,
    effEditIdle = 19,
    effEditTop = 20,
    effEditSleep = 21,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30,
    effConnectInput = 31,
    effConnectOutput = 32,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effGetCurrentPosition = 36,
    effGetDestinationBuffer = 37,
    effOfflineNotify = 38,
    effOfflinePrepare = 39,
    effOfflineRun = 40,
    effProcessVarIo = 41,
    effSetSpeakerArrangement = 42,
    effSetBlockSizeAndSampleRate = 43,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetErrorText = 46,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetIcon = 54,
    effSetViewPosition = 55,
    effGetParameterProperties = 56,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Opcodes for calls from the plug-in to the host, passed as the opcode argument of callHost.
enum AudioMasterOpcodes : int32 {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterPinConnected = 4,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterSetTime = 9,
    audioMasterTempoAt = 10,
    audioMasterGetNumAutomatableParameters = 11,
    audioMasterGetParameterQuantization = 12,
    audioMasterIOChanged = 13,
    audioMasterNeedIdle = 14,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetPreviousPlug = 20,
    audioMasterGetNextPlug = 21,
    audioMasterWillReplaceOrAccumulate = 22,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterOfflineStart = 25,
    audioMasterOfflineRead = 26,
    audioMasterOfflineWrite = 27,
    audioMasterOfflineGetCurrentPass = 28,
    audioMasterOfflineGetCurrentMetaPass = 29,
    audioMasterSetOutputSampleRate = 30,
    audioMasterGetOutputSpeakerArrangement = 31,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterSetIcon = 36,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterOpenWindow = 39,
    audioMasterCloseWindow = 40,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
    audioMasterOpenFileSelector = 45,
    audioMasterCloseFileSelector = 46,
    audioMasterEditFile = 47,
    audioMasterGetChunkFile = 48,
    audioMasterGetInputSpeakerArrangement = 49,
};

// The possible answers from getCurrentProcessLevel.
enum VstProcessLevels : int32 {
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser = 1,
    kVstProcessLevelRealtime = 2,
    kVstProcessLevelPrefetch = 3,
    kVstProcessLevelOffline = 4,
};

// Values the host sends with effSetProcessPrecision; they reach setProcessPrecision as its
// argument.
enum VstProcessPrecision : int32 {
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1,
};

// The default getPlugCategory answers only kPlugCategUnknown or kPlugCategSynth; other values need
// an override.
enum VstPlugCategory : int32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11,
};

// Text limits of the interface (plug-ins often write more).
constexpr int kVstMaxProgNameLen = 24;
constexpr int kVstMaxParamStrLen = 8;
constexpr int kVstMaxEffectNameLen = 32;
constexpr int kVstMaxVendorStrLen = 64;
constexpr int kVstMaxProductStrLen = 64;

// Holds four int16 edges, 8 bytes in all, so each coordinate lies in -32768 to 32767.
struct ERect {
    int16 top;
    int16 left;
    int16 bottom;
    int16 right;
};

// dispatchEditor fills one from the key opcodes' arguments; the two pad bytes bring the size to 8.
struct VstKeyCode {
    int32 character;
    unsigned char virt;
    unsigned char modifier;
    char pad[2];
};

// Each value is a single bit, so several combine with | into one int32 such as VstTimeInfo::flags.
enum VstTimeInfoFlags : int32 {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 2,
    kVstTransportCycleActive = 4,
    kVstTransportRecording = 8,
    kVstAutomationWriting = 64,
    kVstAutomationReading = 128,
    kVstNanosValid = 256,
    kVstPpqPosValid = 512,
    kVstTempoValid = 1024,
    kVstBarsValid = 2048,
    kVstCyclePosValid = 4096,
    kVstTimeSigValid = 8192,
    kVstSmpteValid = 16384,
    kVstClockValid = 32768,
};

// Eight doubles fill bytes 0 to 63 and six int32 fields fill bytes 64 to 87, 88 bytes with no
// padding. getTimeInfo hands back a pointer to one of these from the host.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    int32 smpteOffset;
    int32 smpteFrameRate;
    int32 samplesToNextClock;
    int32 flags;
};

// Values of the type field at offset 0 of every event.
enum VstEventTypes : int32 {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// A generic 32-byte event. Its first four fields sit at the same offsets as in VstMidiEvent, so an
// event whose type is kVstMidiType can be read through a VstMidiEvent pointer.
struct VstEvent {
    int32 type;
    int32 byteSize;
    int32 deltaFrames;
    int32 flags;
    char data[16];
};

// Has the same 32-byte size as VstEvent, with four bytes of midiData at offset 24.
struct VstMidiEvent {
    int32 type;
    int32 byteSize;
    int32 deltaFrames;
    int32 flags;
    int32 noteLength;
    int32 noteOffset;
    char midiData[4];
    char detune;
    unsigned char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// numEvents counts the pointers in events. Each points at a 32-byte event that is told apart by
// its type field.
struct VstEvents {
    int32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2];  // allocated larger for more events
};

struct VstPinProperties {
    char label[64];
    int32 flags;
    int32 arrangementType;
    char shortLabel[8];
    char future[48];
};

// Single bits for VstPinProperties::flags.
enum VstPinPropertiesFlags : int32 {
    kVstPinIsActive = 1,
    kVstPinIsStereo = 2,
    kVstPinUseSpeaker = 4,
};

// Three floats come first, then label from 12 to 75, five int32 from 76 to 95, shortLabel from 96,
// four int16 from 104 to 111 and categoryLabel from 112, for 152 bytes.
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[64];
    int32 flags;
    int32 minInteger;
    int32 maxInteger;
    int32 stepInteger;
    int32 largeStepInteger;
    char shortLabel[8];
    int16 displayIndex;
    int16 category;
    int16 numParametersInCategory;
    int16 reserved;
    char categoryLabel[24];
    char future[16];
};

// Four int32 and 48 reserved bytes, 64 in all; passed to beginLoadBank and beginLoadProgram.
struct VstPatchChunkInfo {
    int32 version;
    int32 pluginUniqueID;
    int32 pluginVersion;
    int32 numElements;
    char future[48];
};

// 112 bytes each, so the eight built-in entries of VstSpeakerArrangement take 896 bytes.
struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[64];
    int32 type;
    char future[28];
};

// The values are int32, so -2 and -1 rely on the signed underlying type given here.
enum VstSpeakerArrangementType : int32 {
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
    kNumSpeakerArr = 29,  // types run from -2 to 28
};

struct VstSpeakerArrangement {
    int32 type;
    int32 numChannels;
    VstSpeakerProperties speakers[8];  // allocated larger for more channels
};

// The four chars at 68 to 71 fill the gap, so parentCategoryIndex lands 4-aligned at 72 with no
// padding, 80 bytes in all.
struct MidiProgramName {
    int32 thisProgramIndex;
    char name[64];
    char midiProgram;
    char midiBankMsb;
    char midiBankLsb;
    char reserved;
    int32 parentCategoryIndex;
    int32 flags;
};

// 76 bytes: an int32, 64 chars and two int32.
struct MidiProgramCategory {
    int32 thisCategoryIndex;
    char name[64];
    int32 parentCategoryIndex;
    int32 flags;
};

// 80 bytes: two int32, 64 chars and two int32.
struct MidiKeyName {
    int32 thisProgramIndex;
    int32 thisKeyNumber;
    char keyName[64];
    int32 reserved;
    int32 flags;
};

// ---------------------------------------------------------------------------
// Layout checks. When one fails, the declaration above no longer matches the
// binary interface that hosts and plug-ins are compiled against: fix the
// declaration, never the expected number.
constexpr bool k64 = sizeof(void*) == 8;
// Chooses the expected 32-bit or 64-bit value from k64, which is set by pointer size. Example:
// pick(4, 8) is 8 in a 64-bit build and 4 in a 32-bit one.
constexpr std::size_t pick(std::size_t off32, std::size_t off64) { return k64 ? off64 : off32; }

// This matters because pointers travel in the value argument, as in effSetSpeakerArrangement, and
// AEffect's resvd fields take this size.
static_assert(sizeof(VstIntPtr) == sizeof(void*), "VstIntPtr is pointer sized");
// 'V', 's', 't', 'P' are 0x56, 0x73, 0x74, 0x50, so this checks fourCC's byte order as well as the
// constant.
static_assert(kEffectMagic == 0x56737450, "magic is 'VstP'");

static_assert(offsetof(AEffect, magic) == 0, "AEffect layout");
// In 64-bit builds the 4-byte magic is followed by 4 bytes of padding, so the first pointer starts
// at 8.
static_assert(offsetof(AEffect, dispatcher) == pick(4, 8), "AEffect layout");
static_assert(offsetof(AEffect, process) == pick(8, 16), "AEffect layout");
static_assert(offsetof(AEffect, setParameter) == pick(12, 24), "AEffect layout");
static_assert(offsetof(AEffect, getParameter) == pick(16, 32), "AEffect layout");
// It follows four function pointers: 4 + 4 × 4 = 20 in 32-bit builds and 8 + 4 × 8 = 40 in 64-bit
// ones.
static_assert(offsetof(AEffect, numPrograms) == pick(20, 40), "AEffect layout");
static_assert(offsetof(AEffect, numParams) == pick(24, 44), "AEffect layout");
static_assert(offsetof(AEffect, numInputs) == pick(28, 48), "AEffect layout");
static_assert(offsetof(AEffect, numOutputs) == pick(32, 52), "AEffect layout");
static_assert(offsetof(AEffect, flags) == pick(36, 56), "AEffect layout");
static_assert(offsetof(AEffect, resvd1) == pick(40, 64), "AEffect layout");
static_assert(offsetof(AEffect, resvd2) == pick(44, 72), "AEffect layout");
static_assert(offsetof(AEffect, initialDelay) == pick(48, 80), "AEffect layout");
static_assert(offsetof(AEffect, realQualities) == pick(52, 84), "AEffect layout");
static_assert(offsetof(AEffect, offQualities) == pick(56, 88), "AEffect layout");
static_assert(offsetof(AEffect, ioRatio) == pick(60, 92), "AEffect layout");
// In 64-bit builds ioRatio ends at 96, already 8-aligned, so object follows with no padding.
static_assert(offsetof(AEffect, object) == pick(64, 96), "AEffect layout");
static_assert(offsetof(AEffect, user) == pick(68, 104), "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == pick(72, 112), "AEffect layout");
static_assert(offsetof(AEffect, version) == pick(76, 116), "AEffect layout");
// In 64-bit builds version ends at 120, so processReplacing needs no padding.
static_assert(offsetof(AEffect, processReplacing) == pick(80, 120), "AEffect layout");
static_assert(offsetof(AEffect, processDoubleReplacing) == pick(84, 128), "AEffect layout");
static_assert(offsetof(AEffect, future) == pick(88, 136), "AEffect layout");
// future starts at 88 or 136 and takes 56 bytes, giving 144 or 192. Both are multiples of the
// pointer size, so there is no tail padding.
static_assert(sizeof(AEffect) == pick(144, 192), "AEffect size");

static_assert(offsetof(ERect, top) == 0 && offsetof(ERect, left) == 2, "ERect layout");
static_assert(offsetof(ERect, bottom) == 4 && offsetof(ERect, right) == 6, "ERect layout");
static_assert(sizeof(ERect) == 8, "ERect size");

static_assert(offsetof(VstKeyCode, character) == 0, "VstKeyCode layout");
static_assert(offsetof(VstKeyCode, virt) == 4, "VstKeyCode layout");
static_assert(offsetof(VstKeyCode, modifier) == 5, "VstKeyCode layout");
// 4 + 1 + 1 + the 2 pad bytes.
static_assert(sizeof(VstKeyCode) == 8, "VstKeyCode size");

static_assert(offsetof(VstTimeInfo, samplePos) == 0, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, sampleRate) == 8, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, nanoSeconds) == 16, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, ppqPos) == 24, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, tempo) == 32, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, barStartPos) == 40, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, cycleStartPos) == 48, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, cycleEndPos) == 56, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, timeSigDenominator) == 68, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, smpteOffset) == 72, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, smpteFrameRate) == 76, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, samplesToNextClock) == 80, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, flags) == 84, "VstTimeInfo layout");
// 8 × 8 + 6 × 4 = 88.
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo size");

static_assert(offsetof(VstEvent, type) == 0 && offsetof(VstEvent, byteSize) == 4, "VstEvent layout");
static_assert(offsetof(VstEvent, deltaFrames) == 8 && offsetof(VstEvent, flags) == 12, "VstEvent layout");
static_assert(offsetof(VstEvent, data) == 16, "VstEvent layout");
// 16 bytes of header fields plus the 16-byte data array.
static_assert(sizeof(VstEvent) == 32, "VstEvent size");

static_assert(offsetof(VstMidiEvent, type) == 0, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, byteSize) == 4, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, flags) == 12, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, noteLength) == 16, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, noteOffset) == 20, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, midiData) == 24, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, detune) == 28, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, noteOffVelocity) == 29, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, reserved1) == 30, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, reserved2) == 31, "VstMidiEvent layout");
// midiData at 24 plus four single bytes ends at 32, the same size as VstEvent.
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent size");

static_assert(offsetof(VstEvents, numEvents) == 0, "VstEvents layout");
// In 64-bit builds numEvents is padded to 8 before the pointer-sized reserved field.
static_assert(offsetof(VstEvents, reserved) == pick(4, 8), "VstEvents layout");
static_assert(offsetof(VstEvents, events) == pick(8, 16), "VstEvents layout");
// The header plus two pointers: 8 + 2 × 4 = 16, or 16 + 2 × 8 = 32.
static_assert(sizeof(VstEvents) == pick(16, 32), "VstEvents size");

static_assert(offsetof(VstPinProperties, label) == 0, "VstPinProperties layout");
static_assert(offsetof(VstPinProperties, flags) == 64, "VstPinProperties layout");
static_assert(offsetof(VstPinProperties, arrangementType) == 68, "VstPinProperties layout");
static_assert(offsetof(VstPinProperties, shortLabel) == 72, "VstPinProperties layout");
static_assert(offsetof(VstPinProperties, future) == 80, "VstPinProperties layout");
// 80 plus 48 reserved bytes.
static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties size");

static_assert(offsetof(VstParameterProperties, stepFloat) == 0, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, smallStepFloat) == 4, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, largeStepFloat) == 8, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, label) == 12, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, flags) == 76, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, minInteger) == 80, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, maxInteger) == 84, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, stepInteger) == 88, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, largeStepInteger) == 92, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, shortLabel) == 96, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, displayIndex) == 104, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, category) == 106, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, numParametersInCategory) == 108,
              "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, reserved) == 110, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, future) == 136, "VstParameterProperties layout");
// future at 136 plus 16 bytes.
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties size");

static_assert(offsetof(VstPatchChunkInfo, version) == 0, "VstPatchChunkInfo layout");
static_assert(offsetof(VstPatchChunkInfo, pluginUniqueID) == 4, "VstPatchChunkInfo layout");
static_assert(offsetof(VstPatchChunkInfo, pluginVersion) == 8, "VstPatchChunkInfo layout");
static_assert(offsetof(VstPatchChunkInfo, numElements) == 12, "VstPatchChunkInfo layout");
static_assert(offsetof(VstPatchChunkInfo, future) == 16, "VstPatchChunkInfo layout");
// 16 bytes of fields plus 48 reserved.
static_assert(sizeof(VstPatchChunkInfo) == 64, "VstPatchChunkInfo size");

static_assert(offsetof(VstSpeakerProperties, azimuth) == 0, "VstSpeakerProperties layout");
static_assert(offsetof(VstSpeakerProperties, elevation) == 4, "VstSpeakerProperties layout");
static_assert(offsetof(VstSpeakerProperties, radius) == 8, "VstSpeakerProperties layout");
static_assert(offsetof(VstSpeakerProperties, reserved) == 12, "VstSpeakerProperties layout");
static_assert(offsetof(VstSpeakerProperties, name) == 16, "VstSpeakerProperties layout");
static_assert(offsetof(VstSpeakerProperties, type) == 80, "VstSpeakerProperties layout");
static_assert(offsetof(VstSpeakerProperties, future) == 84, "VstSpeakerProperties layout");
// future at 84 plus 28 bytes.
static_assert(sizeof(VstSpeakerProperties) == 112, "VstSpeakerProperties size");

static_assert(offsetof(VstSpeakerArrangement, type) == 0, "VstSpeakerArrangement layout");
static_assert(offsetof(VstSpeakerArrangement, numChannels) == 4, "VstSpeakerArrangement layout");
static_assert(offsetof(VstSpeakerArrangement, speakers) == 8, "VstSpeakerArrangement layout");
// The 8-byte header plus 8 × 112 speaker bytes.
static_assert(sizeof(VstSpeakerArrangement) == 904, "VstSpeakerArrangement size");

static_assert(offsetof(MidiProgramName, thisProgramIndex) == 0, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, name) == 4, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, midiProgram) == 68, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, midiBankMsb) == 69, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, midiBankLsb) == 70, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, reserved) == 71, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, parentCategoryIndex) == 72, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, flags) == 76, "MidiProgramName layout");
static_assert(sizeof(MidiProgramName) == 80, "MidiProgramName size");

static_assert(offsetof(MidiProgramCategory, thisCategoryIndex) == 0, "MidiProgramCategory layout");
static_assert(offsetof(MidiProgramCategory, name) == 4, "MidiProgramCategory layout");
static_assert(offsetof(MidiProgramCategory, parentCategoryIndex) == 68, "MidiProgramCategory layout");
static_assert(offsetof(MidiProgramCategory, flags) == 72, "MidiProgramCategory layout");
static_assert(sizeof(MidiProgramCategory) == 76, "MidiProgramCategory size");

static_assert(offsetof(MidiKeyName, thisProgramIndex) == 0, "MidiKeyName layout");
static_assert(offsetof(MidiKeyName, thisKeyNumber) == 4, "MidiKeyName layout");
static_assert(offsetof(MidiKeyName, keyName) == 8, "MidiKeyName layout");
static_assert(offsetof(MidiKeyName, reserved) == 72, "MidiKeyName layout");
static_assert(offsetof(MidiKeyName, flags) == 76, "MidiKeyName layout");
static_assert(sizeof(MidiKeyName) == 80, "MidiKeyName size");

}  // namespace vst
