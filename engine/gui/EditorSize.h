// Editor sizes that the engine passes on to the host. What the tarrow reports
// (the plug-in's size requests, the editor rectangle) is input from another
// process: a plug-in, or a tarrow gone wrong, may ask for any size, and a host
// asked for a window of 100000 x 100000 pixels or of a negative size may
// refuse, stall or fail to allocate it.
#pragma once

#include <cstdint>

namespace engine_gui {

// The largest side passed on: beyond any screen that exists (8K UHD is
// 7680 x 4320), so that no real editor is cut.
constexpr std::int32_t kMaxEditorSide = 8192;

// Brings a requested editor size into the range the host is asked for: a side
// above kMaxEditorSide becomes kMaxEditorSide. False when a side is not
// positive: there is no size to pass on (the request is dropped, as the
// tarrow drops it for its own window).
inline bool saneEditorSize(std::int32_t* width, std::int32_t* height) {
    if (*width <= 0 || *height <= 0) return false;
    if (*width > kMaxEditorSide) *width = kMaxEditorSide;
    if (*height > kMaxEditorSide) *height = kMaxEditorSide;
    return true;
}

// The host's own editor window in the separated GUI mode: the plug-in's
// editor shows in a window of the tarrow's own, so the host's window holds
// nothing. It is reported this small (a title bar, where the host has one)
// so that it never covers the plug-in's window nor outgrows it.
constexpr std::int16_t kSeparatedHostWidth = 200;
constexpr std::int16_t kSeparatedHostHeight = 1;

}  // namespace engine_gui
