#include "ProcessArgument.h"

#include <windows.h>

namespace kxtest {

// The command line's last word (a link name never holds a space or a quote).
std::string lastProcessArgument() {
    std::string line = GetCommandLineA();
    while (!line.empty() && (line.back() == ' ' || line.back() == '"')) line.pop_back();
    const std::size_t space = line.find_last_of(" \"");
    return space == std::string::npos ? line : line.substr(space + 1);
}

}  // namespace kxtest
