// The VST 2.4 names of the dispatcher opcodes.
#include "OpcodeNames.h"

namespace vst {
namespace {

// The VST 2.4 names of the dispatcher opcodes, by number.
const char* const kOpcodeNames[] = {
    "effOpen", "effClose", "effSetProgram", "effGetProgram", "effSetProgramName", "effGetProgramName",
    "effGetParamLabel", "effGetParamDisplay", "effGetParamName", "effGetVu", "effSetSampleRate",
    "effSetBlockSize", "effMainsChanged", "effEditGetRect", "effEditOpen", "effEditClose", "effEditDraw",
    "effEditMouse", "effEditKey", "effEditIdle", "effEditTop", "effEditSleep", "effIdentify", "effGetChunk",
    "effSetChunk", "effProcessEvents", "effCanBeAutomated", "effString2Parameter", "effGetNumProgramCategories",
    "effGetProgramNameIndexed", "effCopyProgram", "effConnectInput", "effConnectOutput", "effGetInputProperties",
    "effGetOutputProperties", "effGetPlugCategory", "effGetCurrentPosition", "effGetDestinationBuffer",
    "effOfflineNotify", "effOfflinePrepare", "effOfflineRun", "effProcessVarIo", "effSetSpeakerArrangement",
    "effSetBlockSizeAndSampleRate", "effSetBypass", "effGetEffectName", "effGetErrorText", "effGetVendorString",
    "effGetProductString", "effGetVendorVersion", "effVendorSpecific", "effCanDo", "effGetTailSize", "effIdle",
    "effGetIcon", "effSetViewPosition", "effGetParameterProperties", "effKeysRequired", "effGetVstVersion",
    "effEditKeyDown", "effEditKeyUp", "effSetEditKnobMode", "effGetMidiProgramName", "effGetCurrentMidiProgram",
    "effGetMidiProgramCategory", "effHasMidiProgramsChanged", "effGetMidiKeyName", "effBeginSetProgram",
    "effEndSetProgram", "effGetSpeakerArrangement", "effShellGetNextPlugin", "effStartProcess", "effStopProcess",
    "effSetTotalSampleToProcess", "effSetPanLaw", "effBeginLoadBank", "effBeginLoadProgram",
    "effSetProcessPrecision", "effGetNumMidiInputChannels", "effGetNumMidiOutputChannels"};
// The array index is the opcode number, so kOpcodeNames[12] is "effMainsChanged" for
// effMainsChanged = 12. This check fails the build when a name is added or dropped without the
// count of 80 following.
static_assert(sizeof kOpcodeNames / sizeof kOpcodeNames[0] == 80, "opcodes 0 to 79");

}  // namespace

// Any number outside 0 to 79, negative ones included, gives nullptr rather than reading past the
// array; for example 80 and -1 both give nullptr.
const char* dispatcherOpcodeName(int32 opcode) {
    // The bound comes from the array itself, so it follows any change the static_assert allows.
    const int32 count = static_cast<int32>(sizeof kOpcodeNames / sizeof kOpcodeNames[0]);
    return opcode >= 0 && opcode < count ? kOpcodeNames[opcode] : nullptr;
}

}  // namespace vst
