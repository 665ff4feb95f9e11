// Link names, semaphore names, share pipe names and the share request record.
#include "LinkNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

struct NameCase {
    std::uint32_t pid;
    std::uint64_t address;
    int digits;
    const char* expected;
};

// The id is decimal and the address upper-case hex padded to digits: 4242 and 0x1D2F0040 at 16
// digits give 4242 then 000000001D2F0040.
TEST(LinkName, IsDecimalProcessIdThenZeroPaddedUpperCaseHexAddress) {
    const NameCase cases[] = {
        {4242, 0x1D2F0040u, 16, "4242000000001D2F0040"},
        {1, 0xabcdefu, 16, "10000000000ABCDEF"},
        {0, 0, 16, "00000000000000000"},
        {4294967295u, 0xFFFFFFFFFFFFFFFFull, 16, "4294967295FFFFFFFFFFFFFFFF"},  // the longest: 26
        {17, 0xabcdefu, 8, "1700ABCDEF"},               // a 32-bit address
        {5, 0x123456789ull, 8, "5123456789"},           // never cut an address that needs more digits
    };
    // The last case shows the padding is a minimum: 0x123456789 needs nine digits and keeps all of
    // them at width 8.
    for (const NameCase& c : cases)
        EXPECT_EQ(kx::formatLinkName(c.pid, c.address, c.digits), c.expected) << c.expected;
    // The longest name, a ten-digit id plus sixteen hex digits, is 26 characters and must equal
    // kMaxLinkNameLength.
    EXPECT_EQ(std::strlen(cases[3].expected), kx::kMaxLinkNameLength);
}

TEST(LinkName, OfAnObjectUsesThisBuildsPointerWidth) {
    int a = 0, b = 0;
    const std::string na = kx::linkNameFor(4242, &a), nb = kx::linkNameFor(4242, &b);
    EXPECT_NE(na, nb);
    // linkNameFor pads to two hex digits per pointer byte, so a 64-bit build gives 4 + 16 = 20
    // characters.
    ASSERT_EQ(na.size(), 4u + 2 * sizeof(void*));
    EXPECT_EQ(na.substr(0, 4), "4242");
    EXPECT_EQ(std::stoull(na.substr(4), nullptr, 16), reinterpret_cast<std::uintptr_t>(&a));
    EXPECT_EQ(na.find_first_of("abcdef"), std::string::npos) << "upper-case digits only";
}

TEST(LinkSemaphores, NamesAndInitialCounts) {
    const std::string link = "4242000000001D2F0040";
    std::set<std::string> names;
    for (int i = 0; i < kx::kLinkSemaphoreCount; ++i) {
        const std::string n = kx::linkSemaphoreName(i, link);
        EXPECT_EQ(n, "sem" + std::to_string(i) + link);
        names.insert(n);
        // Semaphores 6, 9, 10 and 11 start with a count of 1; every other one starts at 0.
        const bool startsFree = i == 6 || i == 9 || i == 10 || i == 11;
        EXPECT_EQ(kx::linkSemaphoreInitialCount(i), startsFree ? 1 : 0) << "semaphore " << i;
    }
    // Seventeen distinct names show that the index prefix keeps each semaphore of one link apart.
    EXPECT_EQ(names.size(), 17u);
    EXPECT_EQ(kx::linkSemaphoreName(kx::kSemTarrowAttached, link), "sem14" + link);
    EXPECT_EQ(kx::linkSemaphoreName(kx::kSemPluginStarted, link), "sem15" + link);
}

TEST(SharedNames, PipeAndLocks) {
    // Pipe names join the prefix, the index and the process id with no separator: RSAME306, then
    // 7, then 4242.
    EXPECT_EQ(kx::sharePipeName(7, 4242), "RSAME30674242");
    EXPECT_EQ(kx::sharePipeName(0, 1), "RSAME30601");
    EXPECT_STREQ(kx::kEngineShareLockName, "tarrowOP64");
    EXPECT_STREQ(kx::kTarrowShareLockName, "tarrowOP32");
    EXPECT_STREQ(kx::kPipePrefix, "\\\\.\\pipe\\");
    EXPECT_STREQ(kx::kVersionText, "Kestrix 1.75d3");
}

// The record is 2056 bytes: the path from byte 0, the link name from byte 1024, the group as a
// little-endian 32-bit value at 2052, and zeros elsewhere.
TEST(ShareRequest, HoldsPathLinkNameAndGroupAndZerosElsewhere) {
    char slot[512] = {};
    std::strcpy(slot, "C:\\Plugins\\Synth.dll");
    const kx::ShareRequestBytes r = kx::makeShareRequest(slot, "4242000000001D2F0040", 65);
    EXPECT_EQ(sizeof r.bytes, 2056u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes)), slot);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes + 1024)), "4242000000001D2F0040");
    EXPECT_EQ(r.bytes[2052], 65);
    EXPECT_EQ(r.bytes[2053] | r.bytes[2054] | r.bytes[2055], 0);
    std::size_t nonZero = 0;
    for (unsigned char c : r.bytes) nonZero += c != 0;
    // The nonzero bytes are the path's characters, the 20 of the link name and the single byte 65
    // of the group.
    EXPECT_EQ(nonZero, std::strlen(slot) + 20 + 1) << "every other byte is zero";
    EXPECT_EQ(kx::shareRequestLinkName(r.bytes, sizeof r.bytes), "4242000000001D2F0040");
}

// A path slot with no terminator is copied for exactly 512 bytes, and byte 512 stays zero; -3
// lands as FD FF FF FF, low byte first.
TEST(ShareRequest, FullPathSlotIsCopiedWithoutTerminatorAndNeverMore) {
    char slot[600];
    std::memset(slot, 'x', sizeof slot);
    const kx::ShareRequestBytes r = kx::makeShareRequest(slot, "1", -3);
    EXPECT_EQ(r.bytes[511], 'x');
    EXPECT_EQ(r.bytes[512], 0) << "only 512 bytes of the path travel";
    EXPECT_EQ(r.bytes[2052], 0xFD);  // -3, little-endian
    EXPECT_EQ(r.bytes[2055], 0xFF);
}

// The link-name slot runs from 1024 up to the group at 2052, 1028 bytes; without a terminator all
// 1028 are read, while a record too short to hold the slot, or a null record, yields an empty
// name.
TEST(ShareRequest, ReceivedLinkNameIsBoundedBySlotAndRecordSize) {
    kx::ShareRequestBytes r;
    std::memset(r.bytes, 'n', sizeof r.bytes);  // a record without any terminator
    EXPECT_EQ(kx::shareRequestLinkName(r.bytes, sizeof r.bytes), std::string(1028, 'n'));
    EXPECT_EQ(kx::shareRequestLinkName(r.bytes, 1500), "") << "a short read carries no link name";
    EXPECT_EQ(kx::shareRequestLinkName(nullptr, 2056), "");
    // An overlong name is cut to fit its slot with the terminator.
    const kx::ShareRequestBytes big = kx::makeShareRequest(nullptr, std::string(3000, 'L'), 1);
    // A 3000-character name is cut to 1027 so that the terminator fits in the 1028-byte slot.
    EXPECT_EQ(kx::shareRequestLinkName(big.bytes, sizeof big.bytes), std::string(1027, 'L'));
}

// The tarrow's probe argument: the plain word, or the word and a tag of
// letters and digits that names the probe's own objects. Anything else that
// begins with the word is neither a probe nor a link name.
struct ProbeArgumentCase {
    const char* argument;
    bool probe;
    const char* tag;
};

// A tag is accepted only as 1 to 24 letters or digits after "ANALYZE-"; an empty tag, a slash, a
// space, a dot, a missing dash or a lower-case word is rejected.
TEST(ProbeArgument, AcceptsThePlainWordAndSoundTagsOnly) {
    const ProbeArgumentCase cases[] = {
        {"ANALYZE", true, ""},
        {"ANALYZE-1234x0", true, "1234x0"},
        {"ANALYZE-abcdefghijklmnopqrstuvwx", true, "abcdefghijklmnopqrstuvwx"},   // 24 characters
        {"ANALYZE-abcdefghijklmnopqrstuvwxy", false, ""},                         // 25
        {"ANALYZE-", false, ""},
        {"ANALYZE-a/b", false, ""},
        {"ANALYZE-a b", false, ""},
        {"ANALYZE-../x", false, ""},
        {"ANALYZE1", false, ""},
        {"analyze", false, ""},
        {"4242000000001D2F0040", false, ""},
    };
    for (const ProbeArgumentCase& c : cases) {
        // The sentinel shows whether the tag was written; it is checked only for accepted
        // arguments.
        std::string tag = "untouched";
        EXPECT_EQ(kx::parseProbeArgument(c.argument, &tag), c.probe) << c.argument;
        if (c.probe) {
            EXPECT_EQ(tag, c.tag) << c.argument;
        }
    }
    // isProbeLike is looser than parseProbeArgument: a rejected tag such as a/b still counts as
    // probe-like, while a link name does not.
    EXPECT_TRUE(kx::isProbeLike("ANALYZE-a/b"));
    EXPECT_FALSE(kx::isProbeLike("4242000000001D2F0040"));
}

// A nonempty tag is appended after a dash to each base name; an empty tag leaves the base name as
// it is.
TEST(ProbeArgument, NamesTheObjectsOfItsTag) {
    EXPECT_EQ(kx::probeArgument(""), "ANALYZE");
    EXPECT_EQ(kx::probeMemoryName(""), "542");
    EXPECT_EQ(kx::probeSemaphoreName(""), "784567");
    EXPECT_EQ(kx::probeArgument("77x3"), "ANALYZE-77x3");
    EXPECT_EQ(kx::probeMemoryName("77x3"), "542-77x3");
    EXPECT_EQ(kx::probeSemaphoreName("77x3"), "784567-77x3");
}

}  // namespace
