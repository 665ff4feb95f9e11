// Windows: advice for a missing DLL, exception codes.
#include "RefusalText.h"

#include <cstdio>

namespace kx {
namespace cli {

std::string missingLibraryAdvice(const std::string&) { return " beside it or in the system"; }

bool endIsCrash(std::uint32_t endCode) { return endCode >= 0xC0000000u; }

std::string endText(std::uint32_t endCode) {
    if (endCode == 0) return std::string();
    char text[40];
    std::snprintf(text, sizeof text, endIsCrash(endCode) ? "exception 0x%08X" : "exit code %u",
                  static_cast<unsigned>(endCode));
    return text;
}

}  // namespace cli
}  // namespace kx
