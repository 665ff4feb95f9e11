// One process of each bitness on the same bytes of a named shared memory
// segment: this 64-bit test writes every field of the shared plug-in data
// block, the 32-bit peer program reads it back, and the other way round. Fails when the two builds disagree on any offset,
// width or byte order.
#include "BlockPattern.h"
#include "LinkNames.h"
#include "TestSupport.h"

#include "MLProcess.h"
#include "MLSharedMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int kPeerTimeoutMs = 60000;

class CrossBitness : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = kxtest::peerProgram("kx_protocol_peer");
        if (peer_.empty()) GTEST_SKIP() << "tree configured without KESTRIX_PEER_BIN";
    }
    // A segment name of this test process.
    static std::string segmentName(const char* what) {
        return std::string("kxtest-") + what + "-" + std::to_string(mlCurrentProcessId());
    }
    std::string peer_;
};

TEST_F(CrossBitness, PeerReadsEveryFieldThisProcessWrote) {
    const std::string file = segmentName("block");
    MLSharedMemory m;
    ASSERT_TRUE(m.create(file, static_cast<int>(kx::block::kBlockSize)));
    kxtest::writeBlockPattern(kx::PluginBlockView::overBlock(m.data()), 7);
    EXPECT_EQ(kxtest::runProcess({peer_, "layout-check", file, "7"}, kPeerTimeoutMs), 0)
        << "the peer of the other bitness reads different values (its output names the fields)";
    // The check is not vacuous: a different seed does not match.
    EXPECT_EQ(kxtest::runProcess({peer_, "layout-check", file, "8"}, kPeerTimeoutMs), 1);
}

TEST_F(CrossBitness, ThisProcessReadsEveryFieldThePeerWrote) {
    const std::string file = segmentName("block");
    MLSharedMemory m;
    ASSERT_TRUE(m.create(file, static_cast<int>(kx::block::kBlockSize)));
    ASSERT_EQ(kxtest::runProcess({peer_, "layout-write", file, "11"}, kPeerTimeoutMs), 0);
    const auto bad = kxtest::checkBlockPattern(kx::PluginBlockView::overBlock(m.data()), 11);
    for (const std::string& s : bad) ADD_FAILURE() << s;
}

TEST_F(CrossBitness, PeerDecodesAShareRequestWithAFullPathSlot) {
    const std::string file = segmentName("request");
    MLSharedMemory m;
    ASSERT_TRUE(m.create(file, static_cast<int>(kx::share_request::kSize)));
    char slot[512];
    std::memset(slot, 'p', sizeof slot);  // fills the slot: no terminator travels
    const std::string link = kx::formatLinkName(4242, 0x1D2F0040u);
    const kx::ShareRequestBytes r = kx::makeShareRequest(slot, link, 65);
    std::memcpy(m.data(), r.bytes, sizeof r.bytes);
    EXPECT_EQ(kxtest::runProcess({peer_, "share-check", file, link, "65", "p"}, kPeerTimeoutMs), 0);
}

}  // namespace
