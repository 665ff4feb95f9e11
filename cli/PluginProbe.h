// Checks that a file is a 32-bit VST 2.x plug-in the bridge can run: first
// its file header (a 32-bit library of this system's kind), then the tarrow's
// probe mode, which loads it in a process of its own ("ANALYZE-" + tag: the
// probe objects of a tag of this call's own, so that several probes may run
// at once, from several threads). A plug-in that crashes or hangs in the
// probe costs only that process; a hang is ended after the time-out.
#pragma once

#include <cstdint>
#include <string>

namespace kx {
namespace cli {

// What the file header says.
enum class LibraryKind { Unreadable, NotALibrary, Library32, Library64, OtherMachine };
LibraryKind libraryKindOf(const std::string& path);

struct ProbeResult {
    bool ok = false;
    std::string reason;  // one line, when not ok
    std::int32_t uniqueId = 0;
    std::int32_t flags = 0;
    std::int32_t category = 0;  // effGetPlugCategory
    std::string name;           // the plug-in's own name; may be empty
    std::string vendor;         // effGetVendorString; may be empty
};

// tarrow: full path of the tarrow program; pluginPath: full path of the
// plug-in, loaded as a bundle made from it loads it (by its real path, in its
// folder). timeoutMs bounds the probe. A plug-in that does not load is refused
// with the loader's reason where the loader gives one ("cannot be loaded: "
// and its message, or that its entry point returned no effect).
// [any-thread]
ProbeResult probePlugin(const std::string& tarrow, const std::string& pluginPath, int timeoutMs);

// "Effect", "Synth", ... for a VstPlugCategory.
std::string categoryText(std::int32_t category);

// "KxEf" for a printable four-character code, else the number.
std::string uniqueIdText(std::int32_t id);

}  // namespace cli
}  // namespace kx
