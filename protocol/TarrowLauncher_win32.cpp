// Win32: the shell starts the tarrow with the verb "open".
#include "TarrowLauncher.h"

#include <windows.h>
#include <shellapi.h>

namespace kx {
namespace {
std::wstring widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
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
