// The option parsing the kestrix commands share: each command lists its
// options (with or without a value); the rest of its arguments are positional.
// "--help" / "-h" is every command's.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kx {
namespace cli {

// An option the command accepts, and whether a value follows it.
struct OptionRule {
    const char* name;  // "--to"
    bool takesValue;
};

struct ParsedArguments {
    bool help = false;
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // in the order given; value empty for a switch

    bool has(const std::string& name) const;
    // The last value of an option (the one that counts), or fallback.
    std::string last(const std::string& name, const std::string& fallback) const;
    // Every value of a repeatable option, in order.
    std::vector<std::string> all(const std::string& name) const;
};

// False with problem set ("unknown option --x", "--to needs a value").
bool parseArguments(const std::vector<std::string>& args, const std::vector<OptionRule>& options,
                    ParsedArguments* parsed, std::string* problem);

// A decimal number from low to high (no sign, at most 4 digits).
bool parseCount(const std::string& text, int low, int high, int* value);

}  // namespace cli
}  // namespace kx
