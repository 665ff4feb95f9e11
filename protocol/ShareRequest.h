// The share request as the tarrow receives it: a record another process wrote,
// checked before anything of it is used.
//
// A record is accepted only when it is exactly share_request::kSize bytes, its
// plug-in path is terminated within its 512-byte field, its link name is
// terminated within its field and is a well-formed link name of the share
// group's host process (that process's id in decimal, then 8 to 16 upper-case
// hexadecimal digits, at most kMaxLinkNameLength characters), and its group is
// the group of the pipe it came through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

enum class ShareRequestFault {
    None,
    WrongSize,
    PathNotTerminated,
    LinkNameNotTerminated,
    LinkNameMalformed,
    LinkNameOfAnotherProcess,
    WrongGroup,
};

struct ShareRequest {
    std::string pluginPath;
    std::string linkName;
    std::int32_t group = 0;
};

// Checks the record received through the pipe of (group, hostProcessId);
// fills out only when the record is accepted (None).
ShareRequestFault parseShareRequest(const unsigned char* record, std::size_t size, std::int32_t group,
                                    std::uint32_t hostProcessId, ShareRequest* out);

// Why a record was dropped, for the tarrow's output ("none" for None).
const char* shareRequestFaultText(ShareRequestFault fault);

}  // namespace kx
