// Win32: the shell starts the tarrow with the verb "open".
#include "TarrowLauncher.h"

#include <windows.h>
#include <shellapi.h>

namespace kx {
namespace {
// Paths arrive as UTF-8, or in the ANSI code page when they come from the
// system's 8-bit calls (module paths, the block's plug-in path): a string that
// is not valid UTF-8 is read in the ANSI code page.
std::wstring widen(const std::string& s) {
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
}  // namespace

bool launchTarrow(const std::string& program, const std::string& linkName) {
    const std::wstring p = widen(program), a = widen(linkName);
    if (p.empty()) return false;
    const HINSTANCE r = ShellExecuteW(nullptr, L"open", p.c_str(), a.c_str(), nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
}

}  // namespace kx
