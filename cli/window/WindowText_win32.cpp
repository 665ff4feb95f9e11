/*
 * Converts text between UTF-8 and UTF-16 with two passes of the Win32 calls (measure the length,
 * then fill), reads a window's text, and finds a window's DPI and the message font for a DPI.
 * Newer user32 functions are looked up at run time and cached in function-local statics; where
 * they are missing, older calls or fixed values take over. activeSettings reads settings text line
 * by line, matching each line against the keys settingsKeys lists.
 */
#include "WindowText.h"

#include "SettingsFile.h"

#include <sstream>
#include <vector>

namespace kx {
namespace window {

std::wstring wide(const std::string& text) {
    // An empty string returns at once, because a length of zero would make the conversion call
    // fail.
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string windowText(HWND window) {
    const int n = GetWindowTextLengthW(window);
    // The extra element holds the terminating null. utf8 then reads up to that null.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(window, buffer.data(), n + 1);
    return utf8(buffer.data());
}

UINT dpiOf(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // The function is looked up only on the first call, and stays null where user32 does not
    // export it.
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow && window) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi) return dpi;
    }
    // Without a per-window answer (or for a null window, as messageFont passes), the screen's
    // LOGPIXELSY gives the system DPI.
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HFONT messageFont(UINT dpi) {
    using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    static const auto forDpi = reinterpret_cast<SystemParametersInfoForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi))
        return CreateFontIndirectW(&metrics.lfMessageFont);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        // The system's metrics are at the system DPI.
        const UINT systemDpi = dpiOf(nullptr);
        // The height is rescaled from the system DPI, e.g. -12 at 96 becomes MulDiv(-12, 144, 96)
        // = -18 at 144.
        metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi),
                                                static_cast<int>(systemDpi));
        return CreateFontIndirectW(&metrics.lfMessageFont);
    }
    LOGFONTW font = {};
    // Nine points at 96 DPI gives -MulDiv(9, 96, 72) = -12. The negative value asks for that
    // character height in pixels.
    font.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
    lstrcpyW(font.lfFaceName, L"Segoe UI");
    return CreateFontIndirectW(&font);
}

void setFontOfTree(HWND window, HFONT font) {
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // The lambda captures nothing, so it converts to the callback pointer; the font travels in the
    // LPARAM instead.
    EnumChildWindows(
        window,
        [](HWND child, LPARAM f) -> BOOL {
            SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(f), TRUE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(font));
}

void becomeDpiAware() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using ContextFn = BOOL(WINAPI*)(HANDLE);
    const auto perMonitor = reinterpret_cast<ContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then _PER_MONITOR_AWARE.
    if (perMonitor && (perMonitor(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) ||
                       perMonitor(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3)))))
        return;
    using AwareFn = BOOL(WINAPI*)();
    const auto systemAware =
        reinterpret_cast<AwareFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
    // This is reached only when neither per-monitor context was accepted.
    if (systemAware) systemAware();
}

std::map<std::string, std::int32_t> activeSettings(const std::string& text) {
    const std::vector<SettingsKeyInfo> keys = settingsKeys();
    std::map<std::string, std::int32_t> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string key;  // the longest listed key that begins the line
        for (const SettingsKeyInfo& k : keys)
            if (line.compare(0, k.key.size(), k.key) == 0 && k.key.size() > key.size()) key = k.key;
        if (key.empty()) continue;
        const std::size_t eq = line.find('=', key.size());
        std::int32_t value = 0;
        if (eq != std::string::npos) {
            std::size_t i = eq + 1;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            // Digits stop being read once the value reaches 100000, so it stays at most 999999.
            // For example, "=  42x" gives 42, and no digits after '=' gives 0.
            while (i < line.size() && line[i] >= '0' && line[i] <= '9' && value < 100000)
                value = value * 10 + (line[i++] - '0');
        } else if (line.back() >= '0' && line.back() <= '9') {
            value = line.back() - '0';
        }
        values[key] = value;
    }
    return values;
}

}  // namespace window
}  // namespace kx
