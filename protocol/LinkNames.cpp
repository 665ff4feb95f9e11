// Link names, object names and the share request record.
#include "LinkNames.h"

#include "PluginBlock.h"

#include <cstring>

namespace kx {

std::string formatLinkName(std::uint32_t processId, std::uint64_t address, int addressDigits) {
    // Clamps the requested width to 1..16 hex digits; the width is a minimum for padding, not a
    // cap on the address.
    if (addressDigits < 1) addressDigits = 1;
    if (addressDigits > 16) addressDigits = 16;
    static const char kHex[] = "0123456789ABCDEF";
    // Digits the address really needs, so that a wide address is never cut.
    int needed = 1;
    // Counts the nibbles above the lowest one, so address 0 still needs one digit and 0xABC needs
    // three.
    for (std::uint64_t a = address >> 4; a != 0; a >>= 4) ++needed;
    // Example: pid 1234, address 0xABC and 8 digits give "123400000ABC"; a width below what the
    // address needs widens to fit it.
    const int digits = needed > addressDigits ? needed : addressDigits;
    std::string name = std::to_string(processId);
    // Emits nibbles from the highest down, so the zero padding lands on the left.
    for (int i = digits - 1; i >= 0; --i) name += kHex[(address >> (4 * i)) & 0xF];
    return name;
}

std::string linkNameFor(std::uint32_t processId, const void* object) {
    return formatLinkName(processId, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object)));
}

std::string linkSemaphoreName(int index, const std::string& linkName) {
    return "sem" + std::to_string(index) + linkName;
}

std::string sharePipeName(std::int32_t group, std::uint32_t engineProcessId) {
    return "RSAME306" + std::to_string(group) + std::to_string(engineProcessId);
}

ShareRequestBytes makeShareRequest(const char* pluginPathSlot, const std::string& linkName,
                                   std::int32_t group) {
    ShareRequestBytes r;
    // Zeroing first keeps Reserved and every byte after the texts zero, as the record requires.
    std::memset(r.bytes, 0, sizeof r.bytes);
    const PluginBlockView v(r.bytes, share_request::kSize);
    if (pluginPathSlot) {
        // A bounded copy: the slot's bytes up to its NUL, all 512 when it has none.
        const void* nul = std::memchr(pluginPathSlot, 0, share_request::PluginPath.width);
        const std::size_t n = nul ? static_cast<const char*>(nul) - pluginPathSlot
                                  : share_request::PluginPath.width;
        v.write(share_request::PluginPath, pluginPathSlot, n);
    }
    // Truncates to 1027 bytes and terminates, so the link name slot always ends in a NUL.
    v.setText(share_request::LinkName, linkName);
    v.set(share_request::Group, group);
    return r;
}

std::string shareRequestLinkName(const unsigned char* record, std::size_t size) {
    // A null or short buffer yields an empty name instead of a read past its end.
    if (!record || size < share_request::LinkName.end()) return std::string();
    const char* p = reinterpret_cast<const char*>(record + share_request::LinkName.offset);
    const void* nul = std::memchr(p, 0, share_request::LinkName.width);
    return std::string(p, nul ? static_cast<const char*>(nul) - p : share_request::LinkName.width);
}

std::string probeArgument(const std::string& tag) {
    return tag.empty() ? std::string(kProbeArgument) : std::string(kProbeArgument) + "-" + tag;
}

bool isProbeLike(const std::string& argument) {
    const std::size_t n = sizeof(kProbeArgument) - 1;
    // Checks only the prefix, so "ANALYZEX" or "ANALYZE-x!" count here even though
    // parseProbeArgument rejects them.
    return argument.compare(0, n, kProbeArgument) == 0;
}

bool parseProbeArgument(const std::string& argument, std::string* tag) {
    const std::size_t n = sizeof(kProbeArgument) - 1;
    // The plain form, with an empty tag.
    if (argument == kProbeArgument) {
        tag->clear();
        return true;
    }
    // Requires at least one tag character after the dash, so "ANALYZE-" alone is rejected.
    if (argument.size() <= n + 1 || argument.compare(0, n, kProbeArgument) != 0 || argument[n] != '-') return false;
    const std::string t = argument.substr(n + 1);
    if (t.size() > kMaxProbeTagLength) return false;
    // Accepts only ASCII letters and digits; on any rejection the caller's tag is left untouched.
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    *tag = t;
    return true;
}

std::string probeMemoryName(const std::string& tag) {
    // Uses the same suffix rule as probeArgument, so tag "7a" pairs "ANALYZE-7a" with "542-7a" and
    // "784567-7a".
    return tag.empty() ? std::string(kProbeMemoryName) : std::string(kProbeMemoryName) + "-" + tag;
}

std::string probeSemaphoreName(const std::string& tag) {
    return tag.empty() ? std::string(kProbeSemaphoreName) : std::string(kProbeSemaphoreName) + "-" + tag;
}

}  // namespace kx
