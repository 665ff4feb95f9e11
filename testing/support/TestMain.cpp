// The main of every test program: GoogleTest's, with one rule added for
// CTest. A program in which every test that ran was skipped exits with
// KX_TEST_SKIP_EXIT_CODE, which its CTest entries take as "skipped"
// (SKIP_RETURN_CODE, set by kx_add_gtest), after one line that names the
// reasons. A program in which at least one test passed, or none was
// selected, or any failed, exits as GoogleTest says: one skipped case among
// others that ran does not hide the rest.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#ifndef KX_TEST_SKIP_EXIT_CODE
#error "KX_TEST_SKIP_EXIT_CODE comes from the build (cmake/KestrixTargets.cmake)"
#endif

namespace {

// Collects the messages of GTEST_SKIP() for the summary line.
class SkipReasons : public testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.skipped()) return;
        std::string reason = result.message();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        if (reason.empty()) reason = "no reason given";
        reasons_.insert(reason);
    }
    std::string joined() const {
        std::string out;
        for (const std::string& r : reasons_) out += (out.empty() ? "" : "; ") + r;
        return out;
    }

private:
    std::set<std::string> reasons_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    auto* reasons = new SkipReasons;  // owned by the listener list
    testing::UnitTest::GetInstance()->listeners().Append(reasons);
    const int result = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    const int ran = unit.test_to_run_count();
    if (result == 0 && ran > 0 && unit.skipped_test_count() == ran && unit.failed_test_count() == 0) {
        std::printf("Skipped: all %d test(s): %s\n", ran, reasons->joined().c_str());
        std::fflush(stdout);
        return KX_TEST_SKIP_EXIT_CODE;
    }
    return result;
}
