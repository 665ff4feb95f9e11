/*
 * Splits a command's arguments into a help flag, positional arguments and known options with their
 * values, keeping options in the order given so the ParsedArguments lookups can pick the last
 * value of an option or collect every value.
 */
#include "CommandLine.h"

namespace kx {
namespace cli {

bool ParsedArguments::has(const std::string& name) const {
    for (const auto& o : options)
        if (o.first == name) return true;
    return false;
}

// Scans every option so that a later value replaces an earlier one: "--to a --to b" gives "b".
std::string ParsedArguments::last(const std::string& name, const std::string& fallback) const {
    std::string value = fallback;
    for (const auto& o : options)
        if (o.first == name) value = o.second;
    return value;
}

std::vector<std::string> ParsedArguments::all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& o : options)
        if (o.first == name) values.push_back(o.second);
    return values;
}

bool parseArguments(const std::vector<std::string>& args, const std::vector<OptionRule>& options,
                    ParsedArguments* parsed, std::string* problem) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help may appear anywhere and does not end parsing, so a later unknown option still
        // fails.
        if (a == "--help" || a == "-h") {
            parsed->help = true;
            continue;
        }
        // An empty argument counts as positional, while a lone "-" is looked up as an option.
        if (a.empty() || a[0] != '-') {
            parsed->positional.push_back(a);
            continue;
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& o : options)
            if (a == o.name) rule = &o;
        if (!rule) {
            *problem = "unknown option " + a;
            return false;
        }
        if (!rule->takesValue) {
            parsed->options.emplace_back(a, std::string());
            continue;
        }
        if (i + 1 >= args.size()) {
            *problem = a + " needs a value";
            return false;
        }
        // The value is the next argument as it is, even when it starts with a dash; a "--to=x"
        // form is not understood.
        parsed->options.emplace_back(a, args[++i]);
    }
    return true;
}

bool parseCount(const std::string& text, int low, int high, int* value) {
    // Four digits keep std::stoi within int, and leading zeros pass: "0042" with the range 1 to 64
    // gives 42.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const int v = std::stoi(text);
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

}  // namespace cli
}  // namespace kx
