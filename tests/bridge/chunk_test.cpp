// Plug-in state and speaker arrangements through the bridge: presets and
// banks of any size come back byte for byte, arrangements of any channel
// count cross, and a stalled or broken peer never costs a preset.
#include "Bundle.h"
#include "KxStateChunk.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kxhost;
using namespace kxtest;
using namespace vst;

namespace {

// Sets an environment variable for the object's lifetime and clears it on destruction by passing
// nullptr to setEnv. In every use here it is declared before the bundle is opened, so it is still
// set while the host is open and is cleared only after the host is destroyed.
class EnvSetting {
public:
    EnvSetting(const char* name, const std::string& value) : name_(name) { setEnv(name, value.c_str()); }
    ~EnvSetting() { setEnv(name_, nullptr); }

private:
    // Only the pointer is stored, not a copy, so the name must outlive the object; every caller
    // passes a string literal.
    const char* name_;
};

}  // namespace

// size is the exact chunk length the plug-in is told to produce, and preset picks a program chunk
// (true) or a whole-bank chunk (false).
struct ChunkCase {
    size_t size;
    bool preset;
};

class BridgedChunk : public ::testing::TestWithParam<ChunkCase> {};

// Program 1 is selected and parameters 0 and 3 are changed before the chunk is taken, so the chunk
// differs from a fresh instance's and a restore into a second instance can be seen.
TEST_P(BridgedChunk, CrossesByteForByteBothWays) {
    const ChunkCase c = GetParam();
    EnvSetting size("KESTRIX_STATE_CHUNK_SIZE", std::to_string(c.size));
    Bundle bundle("kx_state");
    auto source = openBundle(bundle);
    ASSERT_TRUE(source);
    source->dispatch(effSetProgram, 0, 1);
    source->setParameter(0, 0.125f);
    source->setParameter(3, 0.875f);
    const std::vector<unsigned char> chunk = source->getChunk(c.preset);
    ASSERT_EQ(chunk.size(), c.size);
    // What the plug-in made, computed here independently.
    const float preset[] = {0.125f, 0.1f * 3, 0.1f * 4, 0.875f};
    // The bank lists program 0's four values, then program 1's four, and program 1's four are the
    // same as the preset array.
    const float bank[] = {0.1f * 1, 0.1f * 2, 0.1f * 3, 0.1f * 4, 0.125f, 0.1f * 3, 0.1f * 4, 0.875f};
    // Builds the reference chunk with the same size and kind, program 1 and either 4 or 8 values,
    // so any byte altered in transit fails the comparison.
    const std::vector<unsigned char> expected =
        makeStateChunk(c.size, c.preset, 1, c.preset ? preset : bank, c.preset ? 4 : 8);
    EXPECT_TRUE(chunk == expected) << "the chunk changed on its way";

    auto target = openBundle(bundle);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->setChunk(chunk, c.preset), 1);
    EXPECT_TRUE(target->getChunk(c.preset) == chunk);
    // Program and parameter read-back runs only for chunks of 64 bytes or more; the 1-byte cases
    // are checked byte for byte only.
    if (c.size >= 64) {
        EXPECT_EQ(target->dispatch(effGetProgram), 1);
        EXPECT_EQ(target->getParameter(3), 0.875f);
    }
}

// Six cases: 1 byte, 100000 bytes and 64u << 20 = 67,108,864 bytes, each once as a preset and once
// as a bank.
INSTANTIATE_TEST_SUITE_P(Sizes, BridgedChunk,
                         ::testing::Values(ChunkCase{1, true}, ChunkCase{1, false}, ChunkCase{100000, true},
                                           ChunkCase{100000, false}, ChunkCase{64u << 20, true},
                                           ChunkCase{64u << 20, false}));

TEST(BridgedChunkEdges, AnEmptyChunkIsNotSentAndAnEmptyAnswerHandsNothing) {
    PluginRecords records;
    Bundle state("kx_state");
    auto host = openBundle(state);
    ASSERT_TRUE(host);
    char byte = 0;
    // A zero size with a valid one-byte pointer must return 0, and no dispatcher record for the
    // set-chunk call may appear in the plug-in's log.
    EXPECT_EQ(host->dispatch(effSetChunk, 1, 0, &byte), 0);
    EXPECT_FALSE(records.has("kx_state dispatcher 24 1 0 0")) << "an empty chunk reached the plug-in";

    Bundle effect("kx_effect");  // keeps no chunks: answers size 0
    auto other = openBundle(effect);
    ASSERT_TRUE(other);
    // data starts non-null so the test can tell that the bridge writes nullptr back rather than
    // leaving the host's pointer alone.
    void* data = &byte;
    EXPECT_EQ(other->dispatch(effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(data, nullptr);
    // An empty answer must not leave behind any named object whose name contains "GCB".
    EXPECT_TRUE(namedObjectsContaining("GCB").empty());
}

// Exactly one "GCB" object should exist after each get-chunk. These counts are checked only where
// named objects can be listed.
TEST(BridgedChunkEdges, TheGotChunkSegmentLivesUntilTheNextGetChunk) {
    Bundle bundle("kx_state");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    const std::vector<unsigned char> first = host->getChunk(true);
    ASSERT_FALSE(first.empty());
    if (namedObjectsAreListed()) {
        EXPECT_EQ(namedObjectsContaining("GCB").size(), 1u) << "held by the tarrow for the engine";
    }
    // Changing a parameter makes the second chunk differ, which shows that a new chunk crossed
    // rather than the old one being reused.
    host->setParameter(0, 0.5f);
    const std::vector<unsigned char> second = host->getChunk(true);
    EXPECT_FALSE(second == first);
    if (namedObjectsAreListed()) {
        EXPECT_EQ(namedObjectsContaining("GCB").size(), 1u) << "the first one was released when the second began";
    }
}

TEST(BridgedChunkEdges, TheChunkGivenToThePluginStaysValidUntilTheNextSetChunk) {
    // With this setting the plug-in checks, on its next get-chunk, whether the data it was given
    // earlier is still intact, and logs 1 or 0.
    EnvSetting check("KESTRIX_STATE_CHECK_SET_CHUNK", "1");
    PluginRecords records;
    Bundle bundle("kx_state");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    std::vector<unsigned char> chunk = host->getChunk(false);
    ASSERT_EQ(host->setChunk(chunk, false), 1);
    // The returned chunk is discarded; the call only triggers the plug-in's check.
    host->getChunk(false);  // the plug-in checks the data it was given
    EXPECT_TRUE(records.has("kx_state set chunk intact 1"));
    EXPECT_FALSE(records.has("kx_state set chunk intact 0"));
}

// Saves the whole bank, records both programs' values, overwrites them, restores the bank and
// compares.
TEST(BridgedChunkEdges, SaveChangeEverythingRestore) {
    Bundle bundle("kx_state");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    const std::vector<unsigned char> saved = host->getChunk(false);
    std::vector<float> before;
    for (int p = 0; p < 2; ++p) {
        host->dispatch(effSetProgram, 0, p);
        for (int i = 0; i < 4; ++i) before.push_back(host->getParameter(i));
        // Each program's values are recorded before they are overwritten, so before holds the
        // saved state. The new values are 0.99, 0.98, 0.97 and 0.96.
        for (int i = 0; i < 4; ++i) host->setParameter(i, 0.99f - 0.01f * static_cast<float>(i));
    }
    EXPECT_EQ(host->setChunk(saved, false), 1);
    std::vector<float> after;
    for (int p = 0; p < 2; ++p) {
        host->dispatch(effSetProgram, 0, p);
        for (int i = 0; i < 4; ++i) after.push_back(host->getParameter(i));
    }
    EXPECT_EQ(after, before);
}

// A plug-in that stalls while the host saves: the host gets the last state
// that crossed, not nothing. (The get-chunk time-out is 90 s.)
TEST(BridgedChunkStall, AGetChunkThatTimesOutReturnsThePreviousChunk) {
    EnvSetting hang("KESTRIX_STATE_HANG_GETCHUNK", "2");
    MessageCapture messages;
    Bundle bundle("kx_state");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    const std::vector<unsigned char> first = host->getChunk(true);
    ASSERT_FALSE(first.empty());
    host->setParameter(0, 0.5f);
    // A new chunk would differ after the parameter change, so equality with first shows that the
    // earlier chunk was returned.
    EXPECT_TRUE(host->getChunk(true) == first);
    ASSERT_EQ(messages.messages().size(), 1u);
    // rfind with position 0 is a prefix test: the single captured message must begin with this
    // text.
    EXPECT_EQ(messages.messages()[0].second.rfind("\nDispatcher opcode 23 failed", 0), 0u);
}

// --- Speaker arrangements --------------------------------------------------------

namespace {

// An arrangement of n channels with named, placed speakers.
std::vector<unsigned char> makeArrangement(int32 type, int32 channels) {
    // At least eight speaker records are allocated, matching the eight the struct declares. Larger
    // counts extend the buffer, so 24 channels take 8 + 24 * sizeof(VstSpeakerProperties) bytes,
    // and speakers[8] and above land in the extra space. The 8 leading bytes hold type and
    // numChannels.
    const size_t records = static_cast<size_t>(channels > 8 ? channels : 8);
    // The vector is zero-filled, so unused name bytes and fields compare equal under memcmp.
    std::vector<unsigned char> bytes(8 + records * sizeof(VstSpeakerProperties), 0);
    VstSpeakerArrangement* a = reinterpret_cast<VstSpeakerArrangement*>(bytes.data());
    a->type = type;
    a->numChannels = channels;
    for (int32 i = 0; i < channels; ++i) {
        a->speakers[i].azimuth = 0.1f * static_cast<float>(i);
        a->speakers[i].type = i;
        std::snprintf(a->speakers[i].name, sizeof(a->speakers[i].name), "speaker %d of %d", i, channels);
    }
    return bytes;
}

// Returns false for a null a. Otherwise compares type, channel count and the first numChannels
// speaker records byte for byte, taking the count from b.
bool sameArrangement(const VstSpeakerArrangement* a, const std::vector<unsigned char>& b) {
    const VstSpeakerArrangement* v = reinterpret_cast<const VstSpeakerArrangement*>(b.data());
    return a && a->type == v->type && a->numChannels == v->numChannels &&
           std::memcmp(a->speakers, v->speakers, static_cast<size_t>(v->numChannels) * sizeof(VstSpeakerProperties)) == 0;
}

}  // namespace

class BridgedArrangement : public ::testing::TestWithParam<int32> {};

TEST_P(BridgedArrangement, CrossesBothWays) {
    const int32 channels = GetParam();
    Bundle bundle("kx_state");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    std::vector<unsigned char> in = makeArrangement(kSpeakerArrUserDefined, channels);
    // out has one channel more than in, so a mix-up between the two directions fails.
    std::vector<unsigned char> out = makeArrangement(kSpeakerArrUserDefined, channels + 1);
    EXPECT_EQ(host->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(in.data()), out.data()), 1);

    VstSpeakerArrangement hostIn{}, hostOut{};
    hostIn.type = hostOut.type = kSpeakerArrUserDefined;
    VstSpeakerArrangement* gotIn = &hostIn;
    VstSpeakerArrangement* gotOut = &hostOut;
    // The dispatch receives the addresses of gotIn and gotOut and may write new pointers into
    // them; they start out pointing at local structs.
    EXPECT_EQ(host->dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&gotIn), &gotOut), 1);
    EXPECT_TRUE(sameArrangement(gotIn, in));
    EXPECT_TRUE(sameArrangement(gotOut, out));
}

// 2 and 8 fit the declared eight records, while 9 and 24 overrun them.
INSTANTIATE_TEST_SUITE_P(Channels, BridgedArrangement, ::testing::Values(2, 8, 9, 24));

TEST(BridgedArrangementEdges, APluginAnsweringFalseHandsNoBuffer) {
    Bundle bundle("kx_effect");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    VstSpeakerArrangement* in = nullptr;
    VstSpeakerArrangement* out = nullptr;
    // Both pointers start null and must stay null when the plug-in answers 0.
    EXPECT_EQ(host->dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out), 0);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
}

TEST(BridgedArrangementEdges, AnImpossibleChannelCountIsRefused) {
    EnvSetting bad("KESTRIX_STATE_BAD_ARRANGEMENT", "1");
    Bundle bundle("kx_state");
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    std::vector<unsigned char> in = makeArrangement(kSpeakerArrStereo, 2);
    std::vector<unsigned char> out = makeArrangement(kSpeakerArrStereo, 2);
    // The return value is not checked; only what the get call hands back afterwards is tested.
    host->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(in.data()), out.data());
    VstSpeakerArrangement* gotIn = nullptr;
    VstSpeakerArrangement* gotOut = nullptr;
    host->dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&gotIn), &gotOut);
    EXPECT_EQ(gotOut, nullptr) << "a million channels must not be handed on";
    // The input side must still cross intact even though the output side is refused.
    EXPECT_TRUE(sameArrangement(gotIn, in));
    // The link still works: a parameter set now is read back.
    host->setParameter(0, 0.375f);
    EXPECT_EQ(host->getParameter(0), 0.375f) << "the link broke";
}
