// Reading a forwarded call's results from the shared block, and handing texts
// to the host. Once the link is broken the results are not read any more:
// every call answers 0, false or an empty text.
#pragma once

#include "PluginBlock.h"
#include "VstAbi.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace block_results {

// Texts of the block slots reach the host as the plug-in wrote them (at most
// the slot's 95 characters), like an unbridged plug-in would write them.
constexpr std::size_t kSlotText = 96;

// Writes text into a host buffer of capacity bytes (NUL included).
inline void copyText(char* out, const std::string& text, std::size_t capacity) {
    if (!out || capacity == 0) return;
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

inline bool broken(const kx::PluginBlockView& b) { return b.flag(kx::block::LinkBroken); }
// A result slot; 0 once the link is broken.
inline vst::int32 result(const kx::PluginBlockView& b, kx::block::Int32Field f) { return broken(b) ? 0 : b.get(f); }
inline bool boolResult(const kx::PluginBlockView& b) { return !broken(b) && b.flag(kx::block::DispatcherBoolResult); }
inline std::string textResult(const kx::PluginBlockView& b, kx::block::TextField f) {
    return broken(b) ? std::string() : b.text(f);
}

inline bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace block_results
