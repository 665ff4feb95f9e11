// A program of GoogleTest cases with the shared test main, which
// test_support_test runs with different filters to check what the main
// reports to CTest. Not a CTest entry itself: Probe.Fails fails on purpose.
#include <gtest/gtest.h>

TEST(Probe, Skips) { GTEST_SKIP() << "the probe skips"; }

TEST(Probe, Passes) { EXPECT_EQ(2 + 2, 4); }

TEST(Probe, Fails) { ADD_FAILURE() << "the probe fails"; }

TEST(Probe, FailsThenSkips) {
    ADD_FAILURE() << "a failure before a skip stays a failure";
    GTEST_SKIP() << "too late";
}
