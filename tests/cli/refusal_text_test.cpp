// The system's part of a refusal: the package to install for a missing library.
#include "RefusalText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kx::cli;

// On a Debian-like system the advice names the package that has the library
// installed for another architecture, with ":i386" (the C library: libc6).
TEST(MissingLibraryAdvice, NamesTheDebianPackageThatProvidesTheLibrary) {
    if (kxtest::pluginFile("x") == "x.dll") GTEST_SKIP() << "Windows names no package to install";
    std::error_code ec;
    if (!std::filesystem::exists("/var/lib/dpkg/info", ec) || !std::filesystem::exists("/etc/debian_version", ec))
        GTEST_SKIP() << "not a Debian-like system: no package is named";
    EXPECT_EQ(missingLibraryAdvice("libc.so.6"),
              " (install the 32-bit package that provides it: on Debian/Ubuntu, libc6:i386)");
    EXPECT_EQ(missingLibraryAdvice("libkx_no_such_library.so.7"),
              " (install the 32-bit package that provides it: on Debian/Ubuntu, that package's name with :i386)");
}
