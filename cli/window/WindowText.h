// What the bridging window's parts share: text conversions (the window speaks
// UTF-16 to Windows and UTF-8 to the kx_cli code), its DPI scaling and font,
// and the values a bundle's settings file sets.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

namespace kx {
namespace window {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& text);
// A window's text as UTF-8.
std::string windowText(HWND window);

// The DPI of a window's monitor (96 where the system cannot tell per window).
// [main-thread]
UINT dpiOf(HWND window);
inline int scaled(int pixelsAt96, UINT dpi) { return MulDiv(pixelsAt96, static_cast<int>(dpi), 96); }
// The message font of the system at a DPI; the caller deletes it.
HFONT messageFont(UINT dpi);
// Sets the font of a window and of all its children.
void setFontOfTree(HWND window, HFONT font);
// Asks for per-monitor DPI awareness where the manifest did not already.
void becomeDpiAware();

// The value of each key that an active line of a settings file sets (the last
// such line wins, as for the bridge): the number after "=", else the last digit.
std::map<std::string, std::int32_t> activeSettings(const std::string& text);

}  // namespace window
}  // namespace kx

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif
