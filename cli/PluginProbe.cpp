/*
 * Decides whether a file is a 32-bit VST 2.x plug-in the bridge can run, in two stages.
 * libraryKindOf reads up to the first 4096 bytes of the file and sorts its ELF or PE header by
 * word size and machine; probePlugin refuses anything but a 32-bit library at once. For a 32-bit
 * one it makes a shared-memory block and a semaphore named by a tag of its own, writes the plug-in
 * path into the block, launches the tarrow in probe mode and polls the semaphore until it is
 * signalled, the process ends or the time-out passes. The answer is then read back from the block,
 * as the plug-in's details or as a refusal code and text.
 */
#include "PluginProbe.h"

#include "CliSystem.h"
#include "LinkNames.h"
#include "MLProcess.h"
#include "MLSemaphore.h"
#include "MLSharedMemory.h"
#include "PluginBlock.h"
#include "PluginBlockLayout.h"
#include "RefusalText.h"
#include "TarrowLauncher.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {
namespace cli {
namespace {

// Assembles width bytes starting at at, lowest byte first; width must be at most 4 and at + width
// within b. Example: bytes 0x4c, 0x01 with width 2 give 0x014c, which is kPeI386.
std::uint32_t littleEndian(const std::vector<unsigned char>& b, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// The ELF e_machine values for x86 and x86-64; the next line has the PE machine field values for
// the same two processors.
constexpr std::uint16_t kElfI386 = 3, kElfX86_64 = 62;
constexpr std::uint16_t kPeI386 = 0x14c, kPeAmd64 = 0x8664;
// How long a probe's tarrow gets to end after it answered or was ended.
constexpr int kEndWaitMs = 5000;

// Builds a failed result: ok stays false, and only the kind and the one-line reason are set.
ProbeResult refused(ProbeRefusal kind, const std::string& reason) {
    ProbeResult result;
    result.kind = kind;
    result.reason = reason;
    return result;
}

// Text from the other process, on one line.
std::string oneLine(std::string text) {
    // Each byte below 0x20 (newline, tab, carriage return) becomes a space, so "a\nb" becomes "a
    // b"; bytes from 0x80 up are kept, so UTF-8 text passes through.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

// What the tarrow said about a plug-in it did not load.
ProbeResult refusalFromTarrow(std::uint8_t code, const std::string& failure) {
    // Turns the tarrow's refusal code into a refusal kind and message. A load failure or a missing
    // library with no text from the tarrow falls through to the Unexplained result after the
    // switch, as does any code not listed.
    switch (code) {
    case probe::kLoadFailed:
        if (!failure.empty()) return refused(ProbeRefusal::LoadFailed, "cannot be loaded: " + failure);
        break;
    case probe::kMissingLibrary:
        if (!failure.empty())
            return refused(ProbeRefusal::MissingLibrary, "cannot be loaded: it needs " + failure +
                                                             ", which is not found" + missingLibraryAdvice(failure));
        break;
    case probe::kNoEntryPoint:
        return refused(ProbeRefusal::NoEntryPoint,
                       "is not a VST 2.x plug-in: it has no VST entry point (VSTPluginMain or main)");
    case probe::kNoEffect:
        return refused(ProbeRefusal::NoEffect, "cannot be loaded: its entry point returned no effect");
    case probe::kNotAnEffect:
        return refused(ProbeRefusal::NotAnEffect,
                       "is not a VST 2.x plug-in: its entry point returned no VST effect (wrong magic)");
    case probe::kShell:
        return refused(ProbeRefusal::Shell,
                       "is a shell plug-in (several plug-ins in one library), which the bridge cannot run");
    case probe::kNoUniqueId:
        return refused(ProbeRefusal::NoUniqueId,
                       "has unique ID 0, which the bridge cannot run (a host tells plug-ins apart by it)");
    default: break;
    }
    return refused(ProbeRefusal::Unexplained, "does not load, and the probe does not tell why");
}

}  // namespace

// Returns Unreadable only when the file cannot be opened; a file too short for either header is
// NotALibrary.
LibraryKind libraryKindOf(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) return LibraryKind::Unreadable;
    std::vector<unsigned char> head(4096, 0);
    // Reading past the end of a short file stops early; gcount gives the bytes actually read, and
    // only those are checked.
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    // ELF: 20 bytes cover the magic, the class byte at offset 4 (1 for 32-bit, 2 for 64-bit) and
    // the machine field at offsets 18 and 19.
    if (n >= 20 && std::memcmp(head.data(), "\x7f" "ELF", 4) == 0) {
        const unsigned elfClass = head[4];
        const std::uint32_t machine = littleEndian(head, 18, 2);
        if (elfClass == 1 && machine == kElfI386) return LibraryKind::Library32;
        if (elfClass == 2 && machine == kElfX86_64) return LibraryKind::Library64;
        return LibraryKind::OtherMachine;
    }
    // PE: the "MZ" header holds at 0x3c the offset of the "PE\0\0" signature, so 64 bytes are
    // needed to read that offset.
    if (n >= 64 && head[0] == 'M' && head[1] == 'Z') {
        const std::uint32_t pe = littleEndian(head, 0x3c, 4);
        // The offset must leave 6 bytes within what was read: 4 for the signature and 2 for the
        // machine field after it. With 4096 bytes read, the largest offset accepted is 4090.
        if (pe > n - 6 || std::memcmp(head.data() + pe, "PE\0\0", 4) != 0) return LibraryKind::NotALibrary;
        const std::uint32_t machine = littleEndian(head, pe + 4, 2);
        if (machine == kPeI386) return LibraryKind::Library32;
        if (machine == kPeAmd64) return LibraryKind::Library64;
        return LibraryKind::OtherMachine;
    }
    return LibraryKind::NotALibrary;
}

// Shows the ID as four characters, highest byte first, when every byte is printable ASCII;
// otherwise as a decimal number. Example: ID 1 has 0x00 as its first byte, so the result is "1". A
// negative char (a byte from 0x80 up) also fails the test.
std::string uniqueIdText(std::int32_t id) {
    const std::uint32_t u = static_cast<std::uint32_t>(id);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((u >> shift) & 0xff);
        if (c < 0x20 || c > 0x7e) return std::to_string(id);
        text += c;
    }
    return text;
}

std::string categoryText(std::int32_t category) {
    static const char* const kNames[] = {"Unknown",     "Effect",    "Synth",      "Analysis",
                                         "Mastering",   "Spatializer", "RoomFx",   "SurroundFx",
                                         "Restoration", "OfflineProcess", "Shell", "Generator"};
    // Codes 0 to 11 index the table; any other value, such as -1 or 12, gives "category -1" or
    // "category 12".
    if (category >= 0 && category < static_cast<std::int32_t>(sizeof(kNames) / sizeof(kNames[0])))
        return kNames[category];
    return "category " + std::to_string(category);
}

ProbeResult probePlugin(const std::string& tarrow, const std::string& pluginPath, int timeoutMs) {
    // Only a 32-bit library goes on to the process probe; every other header result is refused
    // here without launching anything.
    switch (libraryKindOf(pluginPath)) {
    case LibraryKind::Unreadable: return refused(ProbeRefusal::Unreadable, "cannot be read");
    case LibraryKind::NotALibrary: return refused(ProbeRefusal::NotALibrary, "is not a plug-in library");
    case LibraryKind::Library64:
        return refused(ProbeRefusal::SixtyFourBit, "is a 64-bit plug-in (a 64-bit host loads it without a bridge)");
    case LibraryKind::OtherMachine:
        return refused(ProbeRefusal::OtherMachine, "is a library for another processor");
    case LibraryKind::Library32: break;
    }
    // The path must be shorter than the block's path field: a path as long as the field or longer
    // is refused.
    if (pluginPath.size() >= probe::PluginPath.width)
        return refused(ProbeRefusal::NotProbed, "has a path too long for the probe");

    // Objects of this probe's own tag, so that probes run side by side: this
    // program's id and a counter.
    static std::atomic<unsigned> counter{0};
    // Gives each call its own object names, for example "1234x0" and then "1234x1"; the atomic
    // counter keeps the names of calls on different threads apart.
    const std::string tag = std::to_string(mlCurrentProcessId()) + "x" + std::to_string(counter++);
    MLSharedMemory memory;
    MLSemaphore done;
    if (!memory.create(probeMemoryName(tag), static_cast<int>(probe::kExtendedSize)) ||
        !done.create(probeSemaphoreName(tag), true))
        return refused(ProbeRefusal::NotProbed, "cannot be probed: the probe's shared objects cannot be made");
    // The view reads and writes fields of the shared block, which the tarrow reads the path from
    // and writes its answer into.
    const PluginBlockView view(memory.data(), probe::kExtendedSize);
    view.setText(probe::PluginPath, pluginPath);

    // One launch at a time: the probes wait side by side, they do not start
    // processes side by side.
    static std::mutex launching;
    LaunchedTarrow launched;
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(launching);
        // Only the launch is serialized; the mutex is released before waiting, so other probes
        // launch while this one waits.
        started = launchTarrow(tarrow, probeArgument(tag), &launched);
    }
    // No process was started, so there is nothing to end or wait for.
    if (!started) return refused(ProbeRefusal::NotProbed, "cannot be probed: the tarrow " + tarrow + " does not start");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool answered = false;
    for (;;) {
        // Waits in 50 ms slices so that the end of the process and the deadline are checked
        // between them.
        if (done.wait(50) == MLSemaphore::Signalled) {
            answered = true;
            break;
        }
        if (!launched.alive()) {
            // It may have answered just before it ended.
            answered = done.wait(0) == MLSemaphore::Signalled;
            break;
        }
        // The deadline counts from the launch, so a 30000 ms time-out allows 30 s in total across
        // all the slices.
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    if (answered) {
        // The tarrow ends right after its answer. It goes first, so that the
        // last close of the probe objects is this one, which removes their
        // names (a process that ends without closing leaves that to a sweep).
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndWaitMs);
        // Checks every 10 ms, for at most kEndWaitMs, whether the tarrow has ended by itself;
        // endLaunched is then called whatever the outcome.
        while (launched.alive() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        endLaunched(launched, kEndWaitMs);
    } else if (launched.alive()) {
        // Still alive with no answer means the deadline passed.
        endLaunched(launched, kEndWaitMs);
        return refused(ProbeRefusal::TimedOut,
                       "hangs while loading (no answer within " + std::to_string(timeoutMs / 1000) + " s)");
    } else {
        // The process ended without signalling; its end code decides between a crash and a plain
        // end, with endText giving the signal, exception or exit code.
        const std::uint32_t endCode = launched.endCode();
        const std::string how = endText(endCode);
        if (endIsCrash(endCode)) return refused(ProbeRefusal::Crashed, "crashes while loading (" + how + ")");
        return refused(ProbeRefusal::Ended,
                       "ends while loading without an answer" + (how.empty() ? std::string() : " (" + how + ")"));
    }
    // The answer is in the block: anything but Loaded == 1 is a refusal, read from the Refusal
    // code and the Failure text flattened to one line.
    if (view.get(probe::Loaded) != 1)
        return refusalFromTarrow(view.get(probe::Refusal), oneLine(view.text(probe::Failure)));
    // Accepted: ID, flags and category come from the block, name and vendor as text; kind stays
    // None and reason stays empty.
    ProbeResult result;
    result.ok = true;
    result.uniqueId = view.get(probe::UniqueId);
    result.flags = view.get(probe::Flags);
    result.category = view.get(probe::Category);
    result.name = view.text(probe::Name);
    result.vendor = view.text(probe::Vendor);
    return result;
}

}  // namespace cli
}  // namespace kx
