// The share request as the tarrow checks it: what the engine builds is
// accepted; every malformed record is dropped with its reason.
#include "LinkNames.h"
#include "ShareRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace kx;

namespace {

// The host process id that every accepted link name must start with; the parser gets it as the
// expected host, and the "another host process" case builds a name for 4243 to be refused.
const std::uint32_t kHost = 4242;
const std::int32_t kGroup = 3;
// The reference link name: the host id followed by the address in 16 hex digits, 20 characters in
// all, which the cases below overwrite at fixed character positions.
const std::string kLink = formatLinkName(kHost, 0x00001D2F0040ull, 16);  // 4242 + 16 hex digits

// Builds a record the way the engine does, from a zeroed 512-byte path buffer, and returns a copy
// of all its fixed-size bytes, so each case spoils its own copy.
std::vector<unsigned char> goodRecord(const std::string& link = kLink, std::int32_t group = kGroup) {
    char path[512] = {};
    std::strcpy(path, "/bundle/Z4_x64.dat");
    const ShareRequestBytes r = makeShareRequest(path, link, group);
    return std::vector<unsigned char>(r.bytes, r.bytes + sizeof r.bytes);
}

// Copies the text with no terminating NUL, so the cases that replace the whole link name first
// zero 64 bytes at its offset to leave a NUL after the new text.
void putText(std::vector<unsigned char>& r, std::size_t offset, const std::string& text) {
    std::memcpy(r.data() + offset, text.data(), text.size());
}

// One spoiled-record case: the label printed on failure, the change applied to a fresh good
// record, and the fault the parser must report for it.
struct Malformed {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> spoil;
    ShareRequestFault fault;
};

}  // namespace

// Three names are tried: the 16-digit reference, an 8-digit address, and the largest 64-bit
// address at formatLinkName's default width; each must come back unchanged with the path and
// group.
TEST(ShareRequest, WhatTheEngineBuildsIsAccepted) {
    for (const std::string& link : {kLink, formatLinkName(kHost, 0xABCDEF01ull, 8),
                                    formatLinkName(kHost, 0xFFFFFFFFFFFFFFFFull)}) {
        const std::vector<unsigned char> r = goodRecord(link);
        ShareRequest parsed;
        ASSERT_EQ(parseShareRequest(r.data(), r.size(), kGroup, kHost, &parsed), ShareRequestFault::None) << link;
        EXPECT_EQ(parsed.linkName, link);
        EXPECT_EQ(parsed.pluginPath, "/bundle/Z4_x64.dat");
        EXPECT_EQ(parsed.group, kGroup);
    }
}

// The cases assume the group's four bytes sit at offset 2052, directly after a link name field of
// 1028 bytes.
TEST(ShareRequest, MalformedRecordsAreDroppedWithTheirReason) {
    using F = ShareRequestFault;
    // Start of the link name field in the record; the cases write name text relative to it.
    const std::size_t link = share_request::LinkName.offset;
    const Malformed cases[] = {
        {"one byte short", [](auto& r) { r.pop_back(); }, F::WrongSize},
        {"one byte long", [](auto& r) { r.push_back(0); }, F::WrongSize},
        {"only the link name's part", [](auto& r) { r.resize(1100); }, F::WrongSize},
        {"path fills its field without a NUL", [](auto& r) { std::memset(r.data(), 'A', 512); }, F::PathNotTerminated},
        {"link name fills its field without a NUL",
         [link](auto& r) { std::memset(r.data() + link, '7', 1028); }, F::LinkNameNotTerminated},
        {"link name runs into the group",
         [link](auto& r) { std::memset(r.data() + link, '7', 1028); std::memset(r.data() + 2052, 0, 4); },
         F::LinkNameNotTerminated},
        {"empty link name", [link](auto& r) { r[link] = 0; }, F::LinkNameMalformed},
        {"lower-case hex digits", [link](auto& r) { putText(r, link + 4, "00000000001d2f0040"); },
         F::LinkNameMalformed},
        {"a path in the link name",
         [link](auto& r) { std::memset(r.data() + link, 0, 64); putText(r, link, "4242/../../etc/passwd"); },
         F::LinkNameMalformed},
        {"a blank in the link name", [link](auto& r) { r[link + 6] = ' '; }, F::LinkNameMalformed},
        {"27 characters", [link](auto& r) { putText(r, link + 20, "0123456"); }, F::LinkNameMalformed},
        {"leading zero", [link](auto& r) { std::memset(r.data() + link, 0, 64); putText(r, link, "04242000000001D2F0040"); },
         F::LinkNameMalformed},
        {"the probe word", [link](auto& r) { std::memset(r.data() + link, 0, 64); putText(r, link, kProbeArgument); },
         F::LinkNameMalformed},
        {"another host process",
         [link](auto& r) { std::memset(r.data() + link, 0, 64); putText(r, link, formatLinkName(4243, 0x1D2F0040ull)); },
         F::LinkNameOfAnotherProcess},
        {"process id only",
         [link](auto& r) { std::memset(r.data() + link, 0, 64); putText(r, link, "4242"); }, F::LinkNameMalformed},
        {"address of 7 digits",
         [link](auto& r) { std::memset(r.data() + link, 0, 64); putText(r, link, "4242ABCDEF1"); }, F::LinkNameMalformed},
        {"another group", [](auto& r) { r[2052] = 4; }, F::WrongGroup},
        {"negative group", [](auto& r) { std::memset(r.data() + 2052, 0xFF, 4); }, F::WrongGroup},
    };
    // Each case starts from a fresh good record, so only one damage is tested at a time.
    for (const Malformed& c : cases) {
        std::vector<unsigned char> r = goodRecord();
        c.spoil(r);
        ShareRequest parsed;
        // A sentinel: a rejected record must leave the output's link name as it was.
        parsed.linkName = "untouched";
        EXPECT_EQ(parseShareRequest(r.data(), r.size(), kGroup, kHost, &parsed), c.fault) << c.what;
        EXPECT_EQ(parsed.linkName, "untouched") << c.what;
        // Every fault a case expects must have a description other than the one for no fault.
        EXPECT_STRNE(shareRequestFaultText(c.fault), "none") << c.what;
    }
    // A null record is reported as a wrong size even when the stated size is right, and no output
    // is needed for that.
    EXPECT_EQ(parseShareRequest(nullptr, share_request::kSize, kGroup, kHost, nullptr), ShareRequestFault::WrongSize);
}

// Random damage never crashes the parser, and whatever it accepts is a link
// name of the host process in the pipe's group.
TEST(ShareRequest, RandomDamageIsNeverAcceptedAsSomethingElse) {
    // A fixed seed makes any failing round reproducible.
    std::mt19937 random(20261213);
    const std::string prefix = std::to_string(kHost);
    for (int round = 0; round < 20000; ++round) {
        std::vector<unsigned char> r = goodRecord();
        // Between 1 and 8 random byte overwrites per round.
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            // Mostly within the link name and the group, where the checks are.
            const std::size_t at = (random() % 4 != 0) ? 1024 + random() % 40 : random() % r.size();
            r[at] = static_cast<unsigned char>(random());
        }
        // One round in 16 also resizes the record to a random length from 0 to 63 bytes beyond its
        // size; extra bytes are zero.
        if (random() % 16 == 0) r.resize(random() % (r.size() + 64));
        ShareRequest parsed;
        // Rejections are expected; only a record the parser accepts is checked.
        if (parseShareRequest(r.data(), r.size(), kGroup, kHost, &parsed) != ShareRequestFault::None) continue;
        // An accepted name must fit the maximum length, begin with the host's digits, hold only
        // upper-case hex digits and come with the pipe's group.
        ASSERT_LE(parsed.linkName.size(), kMaxLinkNameLength);
        ASSERT_EQ(parsed.linkName.compare(0, prefix.size(), prefix), 0);
        ASSERT_EQ(parsed.linkName.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        ASSERT_EQ(parsed.group, kGroup);
    }
}
