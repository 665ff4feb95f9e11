/*
 * Converts a narrow path to UTF-16: it is read as UTF-8 when that decodes without error, otherwise
 * in the ANSI code page, and is empty on empty input or failure.
 */
#include "PathText_win32.h"

#include <windows.h>

namespace kx {

std::wstring widenPath(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int len = static_cast<int>(s.size());
    UINT cp = CP_UTF8;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, nullptr, 0);
    if (n <= 0) {
        cp = CP_ACP;
        n = MultiByteToWideChar(CP_ACP, 0, s.data(), len, nullptr, 0);
    }
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, s.data(), len, &w[0], n);
    return w;
}

}  // namespace kx
