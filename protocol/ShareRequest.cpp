// Checking a received share request.
#include "ShareRequest.h"

#include "LinkNames.h"
#include "PluginBlockLayout.h"

#include <cstring>

namespace kx {
namespace {

// The text of a field up to its NUL; false when the field has none.
bool terminatedText(const unsigned char* record, block::TextField field, std::string* text) {
    // The caller must have checked the record size, so reading field.width bytes from field.offset
    // stays inside the record. The text stops before the NUL.
    const char* p = reinterpret_cast<const char*>(record + field.offset);
    const void* nul = std::memchr(p, 0, field.width);
    if (!nul) return false;
    text->assign(p, static_cast<const char*>(nul) - p);
    return true;
}

// Lower-case letters are rejected, so "00ab" is malformed.
bool upperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

ShareRequestFault parseShareRequest(const unsigned char* record, std::size_t size, std::int32_t group,
                                    std::uint32_t hostProcessId, ShareRequest* out) {
    // Nothing is read from the record before its size matches exactly.
    if (!record || size != share_request::kSize) return ShareRequestFault::WrongSize;
    ShareRequest r;
    if (!terminatedText(record, share_request::PluginPath, &r.pluginPath))
        return ShareRequestFault::PathNotTerminated;
    if (!terminatedText(record, share_request::LinkName, &r.linkName))
        return ShareRequestFault::LinkNameNotTerminated;

    const std::string& name = r.linkName;
    std::size_t hex = 0;
    // The name is all hex only when this count equals its length.
    for (char c : name) hex += upperHex(c) ? 1 : 0;
    if (name.size() > kMaxLinkNameLength || hex != name.size() || name.empty() || name[0] == '0')
        return ShareRequestFault::LinkNameMalformed;
    const std::string process = std::to_string(hostProcessId);
    // A name shorter than the decimal id fails this compare.
    if (name.compare(0, process.size(), process) != 0) return ShareRequestFault::LinkNameOfAnotherProcess;
    // Example: with host id 4321 and name "432100AB12CD", 8 digits are left after the id, so the
    // length is accepted; "4321ABC" leaves 3 and is rejected.
    const std::size_t address = name.size() - process.size();
    if (address < 8 || address > 16) return ShareRequestFault::LinkNameMalformed;

    std::int32_t g = 0;
    // memcpy avoids a misaligned read of the field.
    std::memcpy(&g, record + share_request::Group.offset, sizeof g);  // little-endian on every target
    if (g != group) return ShareRequestFault::WrongGroup;
    r.group = g;
    // A null out only checks the record.
    if (out) *out = r;
    return ShareRequestFault::None;
}

const char* shareRequestFaultText(ShareRequestFault fault) {
    switch (fault) {
        case ShareRequestFault::None: return "none";
        case ShareRequestFault::WrongSize: return "wrong size";
        case ShareRequestFault::PathNotTerminated: return "plug-in path not terminated";
        case ShareRequestFault::LinkNameNotTerminated: return "link name not terminated";
        case ShareRequestFault::LinkNameMalformed: return "malformed link name";
        case ShareRequestFault::LinkNameOfAnotherProcess: return "link name of another process";
        case ShareRequestFault::WrongGroup: return "wrong group";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

}  // namespace kx
