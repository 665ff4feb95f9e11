// A deterministic value for every field of the shared plug-in data block,
// written through the typed accessors by one process and checked by another
// (of the other bitness) to prove that both builds address the same bytes.
#pragma once

#include "PluginBlock.h"

#include <string>
#include <vector>

namespace kxtest {

// Writes the pattern of seed into every field; gaps between fields stay zero.
void writeBlockPattern(const kx::PluginBlockView& b, std::uint32_t seed);
// The fields (and gap bytes) that do not hold the pattern of seed, with what
// was found; empty when the whole block matches.
std::vector<std::string> checkBlockPattern(const kx::PluginBlockView& b, std::uint32_t seed);

}  // namespace kxtest
