// Windows only: the text of a path for the wide API, and back. Paths arrive as
// UTF-8, or in the ANSI code page when they come from the system's 8-bit calls
// (module paths, the block's plug-in path): a string that is not valid UTF-8
// is read in the ANSI code page.
#pragma once

#include <string>

namespace kx {

// [any-thread] Empty for an empty string or text no code page can read.
std::wstring widenPath(const std::string& path);
// [any-thread] A path of the wide API as UTF-8; empty for an empty path.
std::string narrowPath(const wchar_t* path);

}  // namespace kx
