// The segment that publishes the tarrow's editor window to the engine:
// "GUI_HANDLE" immediately followed by the link name, 4 bytes holding the
// window's 32-bit handle (an HWND on Windows, whose handles are 32-bit values
// in every process; an X11 Window id on X11, which is 32 bits on the wire).
//
// Who creates, who opens, who removes: the tarrow creates it (with the handle
// as initial data) when it opens the editor window and closes it when it
// closes that window; the engine opens it by the same name just long enough
// to read the handle. On POSIX the name goes with its last holder.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

inline constexpr char kGuiHandlePrefix[] = "GUI_HANDLE";
inline constexpr int kGuiHandleSize = 4;

inline std::string guiHandleName(const std::string& linkName) { return kGuiHandlePrefix + linkName; }

}  // namespace kx
