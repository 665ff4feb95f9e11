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

// Why a probe refused a plug-in.
enum class ProbeRefusal {
    None,            // ok
    Unreadable,      // the file cannot be read
    NotALibrary,     // no library of this system's kind
    SixtyFourBit,    // a 64-bit library: a 64-bit host loads it without the bridge
    OtherMachine,    // a library for another processor
    NotProbed,       // the probe could not run (path too long, shared objects, tarrow)
    LoadFailed,      // the library does not load: the loader's message
    MissingLibrary,  // a library it needs is not found (named)
    NoEntryPoint,    // neither "VSTPluginMain" nor "main"
    NoEffect,        // the entry point returned null
    NotAnEffect,     // the entry point returned something that is no AEffect
    Shell,           // a shell plug-in (several plug-ins in one library)
    NoUniqueId,      // unique ID 0
    Crashed,         // the probe's process died (signal, exception)
    Ended,           // the probe's process ended without an answer
    TimedOut,        // no answer within the time-out
    Unexplained,     // not loaded, and the tarrow did not say why
};

struct ProbeResult {
    bool ok = false;
    ProbeRefusal kind = ProbeRefusal::None;
    std::string reason;  // one line, when not ok (what bridge, sync and status show after the path)
    std::int32_t uniqueId = 0;
    std::int32_t flags = 0;
    std::int32_t category = 0;  // effGetPlugCategory
    std::string name;           // the plug-in's own name; may be empty
    std::string vendor;         // effGetVendorString; may be empty
};

// tarrow: full path of the tarrow program; pluginPath: full path of the
// plug-in, loaded as a bundle made from it loads it (by its real path, in its
// folder). timeoutMs bounds the probe. A plug-in that is refused gets its kind
// of refusal and one line on why (the loader's message, the library it needs
// that is not found, the signal or exception that ended the probe, ...).
// [any-thread]
ProbeResult probePlugin(const std::string& tarrow, const std::string& pluginPath, int timeoutMs);

// "Effect", "Synth", ... for a VstPlugCategory.
std::string categoryText(std::int32_t category);

// "KxEf" for a printable four-character code, else the number.
std::string uniqueIdText(std::int32_t id);

}  // namespace cli
}  // namespace kx
