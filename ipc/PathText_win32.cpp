/*
 * Converts path text between the narrow strings the program passes around and the wide strings of
 * the Windows API. Each direction first asks the system for the length it needs, then converts
 * into a buffer of exactly that size.
 */
#include "PathText_win32.h"

#include <windows.h>

namespace kx {

std::wstring widenPath(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int len = static_cast<int>(s.size());
    UINT cp = CP_UTF8;
    // MB_ERR_INVALID_CHARS makes this length query fail on bytes that are not valid UTF-8, and
    // that failure is what switches to the ANSI code page.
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

std::string narrowPath(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    // With -1 as the length, n counts the terminating null: 1 means an empty path, 0 a failed
    // conversion. The resize below drops the null again.
    if (n <= 1) return std::string();
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

}  // namespace kx
