// The last command-line argument of the process a test plug-in runs in: for
// a tarrow, the link name. Empty when it cannot be read.
#pragma once

#include <string>

namespace kxtest {
std::string lastProcessArgument();
}
