// The VST structures as the other side of the interface sees them.
//
// The static_asserts in VstAbi.h already stop a build whose layout drifted;
// this test states the same facts at run time in every tree so that a
// compiler that packs differently (for example a new -m32 or MinGW default)
// shows up as a named failure. If it fails, fix the declaration in
// vst/VstAbi.h, never the expected numbers: they are the interface.
#include "AudioEffectX.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vst;

namespace {
// is64 picks the expected column from the pointer size of this build: 8 bytes chooses the 64-bit
// numbers, any other size the 32-bit ones.
constexpr bool is64 = sizeof(void*) == 8;
}

// Each row pairs an offset measured in this build with the fixed 32-bit and 64-bit offsets.
// Whatever comes before dispatcher takes 4 bytes in one bitness and 8 in the other, so every later
// offset grows with the pointer-sized members ahead of it.
TEST(VstAbi, AEffectOffsetsMatchTheBitness) {
    struct Row {
        const char* field;
        size_t actual, off32, off64;
    };
    const Row rows[] = {
        {"dispatcher", offsetof(AEffect, dispatcher), 4, 8},
        {"numPrograms", offsetof(AEffect, numPrograms), 20, 40},
        {"flags", offsetof(AEffect, flags), 36, 56},
        {"resvd2", offsetof(AEffect, resvd2), 44, 72},
        {"initialDelay", offsetof(AEffect, initialDelay), 48, 80},
        {"ioRatio", offsetof(AEffect, ioRatio), 60, 92},
        {"object", offsetof(AEffect, object), 64, 96},
        {"uniqueID", offsetof(AEffect, uniqueID), 72, 112},
        {"processReplacing", offsetof(AEffect, processReplacing), 80, 120},
        {"processDoubleReplacing", offsetof(AEffect, processDoubleReplacing), 84, 128},
        {"future", offsetof(AEffect, future), 88, 136},
        {"sizeof", sizeof(AEffect), 144, 192},
    };
    // The field name goes into the failure message, so a mismatch names the member. EXPECT_EQ does
    // not stop the loop, so every drifted row is reported in one run.
    for (const Row& r : rows) EXPECT_EQ(r.actual, is64 ? r.off64 : r.off32) << r.field;
}

// One expected number serves both bitnesses here. The exception is VstEvents, whose size is 16
// bytes in a 32-bit build and 32 in a 64-bit one.
TEST(VstAbi, StructureSizesAreTheSameInBothBitnesses) {
    EXPECT_EQ(sizeof(ERect), 8u);
    EXPECT_EQ(sizeof(VstKeyCode), 8u);
    EXPECT_EQ(sizeof(VstTimeInfo), 88u);
    EXPECT_EQ(sizeof(VstMidiEvent), 32u);
    EXPECT_EQ(sizeof(VstEvent), 32u);
    EXPECT_EQ(sizeof(VstPinProperties), 128u);
    EXPECT_EQ(sizeof(VstParameterProperties), 152u);
    EXPECT_EQ(sizeof(VstPatchChunkInfo), 64u);
    EXPECT_EQ(sizeof(VstSpeakerProperties), 112u);
    EXPECT_EQ(sizeof(VstSpeakerArrangement), 904u);
    EXPECT_EQ(sizeof(MidiProgramName), 80u);
    EXPECT_EQ(sizeof(MidiProgramCategory), 76u);
    EXPECT_EQ(sizeof(MidiKeyName), 80u);
    EXPECT_EQ(sizeof(VstEvents), is64 ? 32u : 16u);
    EXPECT_EQ(offsetof(VstTimeInfo, timeSigNumerator), 64u);
    EXPECT_EQ(offsetof(VstParameterProperties, categoryLabel), 112u);
}

// fourCC puts the first character in the top byte. For 'N','v','E','f', 'N' (0x4E) lands in bits
// 24-31 and 'f' (0x66) in bits 0-7, which gives 0x4E764566.
TEST(VstAbi, FourCharacterCodesPutTheFirstCharacterHighest) {
    EXPECT_EQ(kEffectMagic, 0x56737450);
    EXPECT_EQ(fourCC('N', 'v', 'E', 'f'), 0x4E764566);
    EXPECT_EQ(fourCC('E', 'M', 'U', 'X'), 0x454D5558);
}

// ---------------------------------------------------------------------------
// The base classes: opcodes reach the virtual methods with the documented
// argument mapping, and unhandled opcodes get the base-class answers.

namespace {

// Each override writes a readable trace into last, and the tests compare those strings to see
// which arguments reached which parameters. The 3 passed to the base is the program count that the
// effSetProgram range check uses.
struct Recorder : AudioEffectX {
    // deleted is optional. The destructor sets it, so a test can see that the object was deleted
    // without touching it afterwards.
    explicit Recorder(bool* deleted = nullptr)
        : AudioEffectX(nullptr, 3, 2), deleted_(deleted) {}
    ~Recorder() override {
        if (deleted_) *deleted_ = true;
    }
    void processReplacing(float**, float**, int32) override {}

    std::string last;
    void setProgram(int32 p) override { last = "setProgram " + std::to_string(p); }
    // Writes "P" into the caller's buffer, which therefore needs at least two bytes.
    bool getProgramNameIndexed(int32 category, int32 index, char* text) override {
        last = "indexed c" + std::to_string(category) + " i" + std::to_string(index);
        std::strcpy(text, "P");
        return true;
    }
    bool setSpeakerArrangement(VstSpeakerArrangement* in, VstSpeakerArrangement* out) override {
        last = std::string("ssa ") + (in ? "in" : "-") + (out ? "out" : "-");
        return true;
    }
    // data is read as a C string, so the caller must pass a NUL-terminated buffer. The 1 returned
    // here is what the dispatcher hands back.
    int32 setChunk(void* data, int32 size, bool preset) override {
        last = std::string("setChunk ") + static_cast<char*>(data) + " " + std::to_string(size) +
               (preset ? " preset" : " bank");
        return 1;
    }
    bool* deleted_;
};

}  // namespace

// r is never deleted by the test: effClose at the end deletes it, and the deleted flag proves that
// it happened.
TEST(AudioEffectBase, RoutesOpcodesWithTheirArguments) {
    Recorder* r = new Recorder;
    AEffect* e = r->getAeffect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(AudioEffect::fromAEffect(e), r);

    // The program number travels in value (2); index is unused.
    e->dispatcher(e, effSetProgram, 0, 2, nullptr, 0);
    EXPECT_EQ(r->last, "setProgram 2");
    r->last.clear();
    // With 3 programs the valid numbers are 0 to 2, so 3 must not reach setProgram.
    e->dispatcher(e, effSetProgram, 0, 3, nullptr, 0);  // beyond numPrograms: ignored
    EXPECT_EQ(r->last, "");

    char text[64] = {};
    // The trace "c7 i1" shows that value (7) becomes the category and index (1) becomes the index.
    EXPECT_EQ(e->dispatcher(e, effGetProgramNameIndexed, 1, 7, text, 0), 1);
    EXPECT_EQ(r->last, "indexed c7 i1");

    VstSpeakerArrangement in{}, out{};
    // in travels in value as a VstIntPtr, and out travels in ptr.
    EXPECT_EQ(e->dispatcher(e, effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in),
                            &out, 0),
              1);
    EXPECT_EQ(r->last, "ssa inout");

    char data[] = "abc";
    // index 1 selects preset rather than bank, and value 3 is the size.
    EXPECT_EQ(e->dispatcher(e, effSetChunk, 1, 3, data, 0), 1);
    EXPECT_EQ(r->last, "setChunk abc 3 preset");

    // The block size comes from value and the sample rate from the float opt argument.
    e->dispatcher(e, effSetBlockSizeAndSampleRate, 0, 256, nullptr, 48000.0f);
    EXPECT_EQ(r->getBlockSize(), 256);
    EXPECT_EQ(r->getSampleRate(), 48000.0f);

    bool deleted = false;
    // The flag is set only now, so it can become true only through the deletion that effClose
    // triggers.
    r->deleted_ = &deleted;
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0), 1);
    EXPECT_TRUE(deleted);
}

// Here Recorder lives on the stack and is never sent effClose, so its destructor runs exactly
// once.
TEST(AudioEffectBase, AnswersTheBaseClassDefaults) {
    Recorder r;
    AEffect* e = r.getAeffect();
    struct Row {
        int32 opcode;
        VstIntPtr value;
        VstIntPtr expected;
    };
    // Most rows expect 0. effSetTotalSampleToProcess echoes value back (12345). effIdentify
    // answers fourCC('N','v','E','f'), and effGetVstVersion answers 2400.
    const Row rows[] = {
        {effGetVu, 0, 0},           {effEditDraw, 0, 0},
        {effEditMouse, 0, 0},       {effEditKey, 0, 0},
        {effEditTop, 0, 0},         {effEditSleep, 0, 0},
        {effIdentify, 0, 0x4E764566}, {effCanBeAutomated, 0, 1},
        {effString2Parameter, 0, 0}, {effCopyProgram, 0, 0},
        {effConnectInput, 0, 1},    {effConnectOutput, 0, 1},
        {effGetCurrentPosition, 0, 0}, {effGetDestinationBuffer, 0, 0},
        {effOfflineNotify, 0, 0},   {effOfflinePrepare, 0, 0},
        {effOfflineRun, 0, 0},      {effSetBlockSizeAndSampleRate, 512, 1},
        {effGetErrorText, 0, 0},    {effGetIcon, 0, 0},
        {effSetViewPosition, 0, 0}, {effSetTotalSampleToProcess, 12345, 12345},
        {effGetVstVersion, 0, 2400}, {effEditGetRect, 0, 0},
    };
    // Opcodes that write through ptr get a zeroed 256-byte buffer instead of a null pointer.
    char scratch[256] = {};
    for (const Row& row : rows)
        EXPECT_EQ(e->dispatcher(e, row.opcode, 0, row.value, scratch, 0.0f), row.expected)
            << "opcode " << row.opcode;
}
