// Names of the kernel objects of a link and of shared tarrows, the version text
// both programs compare, and the share request record.
//
// Who creates what (the lifetime rules of these objects):
//   - The engine creates the shared plug-in data block (named by the link name)
//     and the 17 link semaphores, and is their only owner: it removes them when
//     its BridgedEffect goes. The tarrow only opens them.
//   - The share pipe "RSAME306<group><engine pid>" is created by the first tarrow
//     of a share group and written by every engine that joins the group.
//   - The share locks "tarrowOP64" and "tarrowOP32" (machine locks, which a
//     holder that ends gives back) are opened when they exist and created
//     otherwise, by every engine (64) and tarrow (32) respectively.
#pragma once

#include "PluginBlockLayout.h"

#include <cstdint>
#include <string>

namespace kx {

// The version text compiled into the engine and the tarrow.
inline constexpr const char kVersionText[] = "Kestrix 1.75d3";

// --- Link name --------------------------------------------------------------

// At most 26 characters: up to 10 decimal digits of the process id and 16 hex
// digits of the address.
inline constexpr std::size_t kMaxLinkNameLength = 26;
static_assert(kMaxLinkNameLength < block::LinkName.width, "link name fits its slot");

// Number of hexadecimal digits of an address in this build (16 on 64-bit).
inline constexpr int kAddressHexDigits = static_cast<int>(2 * sizeof(void*));

// The link name: the process id in decimal, then the address in upper-case
// hexadecimal, zero-padded to addressDigits digits (at most 16). Formatted by
// hand: C runtimes differ in what "%p" prints.
std::string formatLinkName(std::uint32_t processId, std::uint64_t address,
                           int addressDigits = kAddressHexDigits);
// The link name of an object of this process.
std::string linkNameFor(std::uint32_t processId, const void* object);

// --- Link semaphores ----------------------------------------------------------

// Index of each link semaphore; names are "sem%d%s" (index, then link name).
enum LinkSemaphore : int {
    kSemDispatcherRequest = 0,   // engine releases, tarrow PluginOp waits
    kSemDispatcherReply = 1,     // tarrow releases, engine waits
    kSemHostCallbackRequest = 2, // tarrow releases, engine HostCallbackThread waits
    kSemHostCallbackReply = 3,   // engine releases, tarrow waits
    kSemParamRequest = 4,        // engine releases, tarrow ParamOp waits
    kSemParamReply = 5,          // tarrow releases, engine waits
    kSemAudioFree = 6,           // lock, starts at 1
    kSemAudioRequest = 7,
    kSemAudioReply = 8,
    kSemMidiInLock = 9,          // lock, starts at 1
    kSemMidiOutLock = 10,        // lock, starts at 1
    kSemSpare11 = 11,            // starts at 1; no frame signals it
    kSemHeartbeatAnswer = 12,    // tarrow HostWatchdogThread releases
    kSemHeartbeat = 13,          // engine TarrowWatchdogThread releases
    kSemTarrowAttached = 14,     // tarrow releases once it opened everything
    kSemPluginStarted = 15,      // tarrow releases once plug-in start-up ended
    kSemSpare16 = 16,            // no frame signals it
};
inline constexpr int kLinkSemaphoreCount = 17;

// Initial count of a link semaphore (maximum count is always 1).
constexpr int linkSemaphoreInitialCount(int index) {
    return (index == kSemAudioFree || index == kSemMidiInLock || index == kSemMidiOutLock ||
            index == kSemSpare11) ? 1 : 0;
}
// "sem" + index + link name.
std::string linkSemaphoreName(int index, const std::string& linkName);

// --- Objects shared by several links ---------------------------------------------

inline constexpr const char kEngineShareLockName[] = "tarrowOP64";
inline constexpr const char kTarrowShareLockName[] = "tarrowOP32";
inline constexpr const char kPipePrefix[] = "\\\\.\\pipe\\";
// "RSAME306" + group + engine process id, both decimal (without the pipe prefix).
std::string sharePipeName(std::int32_t group, std::uint32_t engineProcessId);

// The share request record: the plug-in path (a bounded copy of the block's
// 512-byte path slot, not terminated when it fills the slot), 512 zero bytes,
// the link name (terminated) and the group number. Every other byte is zero.
struct alignas(8) ShareRequestBytes {
    unsigned char bytes[share_request::kSize];
};
// Builds the record from the raw 512-byte path slot of the block.
ShareRequestBytes makeShareRequest(const char* pluginPathSlot, const std::string& linkName,
                                   std::int32_t group);
// The link name of a received record, read up to its NUL or the slot's end,
// whatever the sender wrote; empty when the record is shorter than its slot.
std::string shareRequestLinkName(const unsigned char* record, std::size_t size);

// --- Probe mode -------------------------------------------------------------------
// The plain argument "ANALYZE" answers through the machine's one memory "542"
// (probe::kSize bytes) and semaphore "784567": one probe at a time. A tool
// that probes several plug-ins at once starts each tarrow with
// "ANALYZE-" + tag (tag: 1 to kMaxProbeTagLength letters and digits, unique
// on the machine while the probe runs, e.g. the tool's process id and a
// counter); that tarrow answers through "542-" + tag and "784567-" + tag
// with the longer record (probe::kExtendedSize: also the plug-in's category,
// its name, its vendor, and why a plug-in did not load). The tool creates both objects
// before it starts the tarrow and is their only owner; the tarrow only opens
// them.
inline constexpr const char kProbeArgument[] = "ANALYZE";
inline constexpr const char kProbeMemoryName[] = "542";
inline constexpr const char kProbeSemaphoreName[] = "784567";
inline constexpr std::size_t kMaxProbeTagLength = 24;

// "ANALYZE" for an empty tag, else "ANALYZE-" + tag.
std::string probeArgument(const std::string& tag);
// Whether a tarrow's argument asks for probe mode; tag gets the tag (empty
// for the plain form). An argument that begins with "ANALYZE-" but whose tag
// is not sound is no probe argument (and no link name either).
bool parseProbeArgument(const std::string& argument, std::string* tag);
bool isProbeLike(const std::string& argument);
// The probe objects of a tag ("542" / "784567" for the empty tag).
std::string probeMemoryName(const std::string& tag);
std::string probeSemaphoreName(const std::string& tag);

}  // namespace kx
