// Fuzz target of the link-name parsing: the share request record as a tarrow
// receives it from the share pipe (any bytes, any length) through the checked
// parser the listener uses, and the record an engine builds from a raw
// plug-in path slot and a link name.
//
// Input: the received record (all of it); the same bytes also give the path
// slot, the link name and the group of a record built and read back.
#include "FuzzInput.h"
#include "LinkNames.h"
#include "ShareRequest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    // A copy of exactly the received size, so that a read beyond it is caught.
    std::vector<unsigned char> received(data, data + size);
    const std::string name = shareRequestLinkName(received.empty() ? nullptr : received.data(), received.size());
    check(name.size() <= share_request::LinkName.width);
    check(name.find('\0') == std::string::npos);
    if (size < share_request::LinkName.end()) check(name.empty());

    kxfuzz::FuzzInput in(data, size);
    const std::int32_t group = in.int32();

    // The listener's parser: whatever it accepts is a whole, well-formed
    // request of this pipe's group and host (host 4242; the pipe's group is
    // the record's own when it has one, so that acceptance stays reachable).
    const std::uint32_t hostProcessId = 4242;
    std::int32_t pipeGroup = group;
    if (size >= share_request::kSize) std::memcpy(&pipeGroup, data + share_request::Group.offset, sizeof pipeGroup);
    ShareRequest request;
    const ShareRequestFault fault = parseShareRequest(received.empty() ? nullptr : received.data(), received.size(),
                                                      pipeGroup, hostProcessId, &request);
    check(shareRequestFaultText(fault) != nullptr);
    if (fault == ShareRequestFault::None) {
        check(size == share_request::kSize);
        check(request.group == pipeGroup);
        check(!request.linkName.empty() && request.linkName.size() <= kMaxLinkNameLength);
        check(request.linkName.compare(0, std::to_string(hostProcessId).size(), std::to_string(hostProcessId)) == 0);
        check(request.pluginPath.size() < share_request::PluginPath.width);
    }

    const std::uint8_t nameLength = in.byte();
    const std::vector<std::uint8_t> nameBytes = in.bytes(nameLength);
    const std::string linkName(nameBytes.begin(), nameBytes.end());
    // The path slot is always a full 512-byte slot of the block; the input
    // gives its start.
    std::vector<char> slot(share_request::PluginPath.width, 0);
    const std::vector<std::uint8_t> path = in.rest();
    std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(std::min(path.size(), slot.size())), slot.begin());

    const ShareRequestBytes record = makeShareRequest(slot.data(), linkName, group);
    const std::string back = shareRequestLinkName(record.bytes, sizeof record.bytes);
    const std::string expected = linkName.substr(0, linkName.find('\0'));
    check(back == expected.substr(0, share_request::LinkName.width - 1));

    const std::string formatted = formatLinkName(static_cast<std::uint32_t>(group), 0x9E3779B97F4A7C15ULL >> (nameLength % 64),
                                                 static_cast<int>(static_cast<std::int8_t>(nameLength)));
    check(formatted.size() <= kMaxLinkNameLength);
    return 0;
}
