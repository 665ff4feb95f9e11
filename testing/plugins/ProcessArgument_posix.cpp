/*
 * Returns the last NUL-separated argument of /proc/self/cmdline, empty when the file cannot be
 * read.
 */
#include "ProcessArgument.h"

#include <fstream>
#include <iterator>

namespace kxtest {

std::string lastProcessArgument() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string last, current;
    for (char c : all) {
        if (c == '\0') {
            last = current;
            current.clear();
        } else {
            current += c;
        }
    }
    // A trailing NUL leaves current empty, so the last completed argument is returned.
    return current.empty() ? last : current;
}

}  // namespace kxtest
