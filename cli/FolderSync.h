// "kestrix sync": one bundle in a destination folder for every 32-bit VST 2.x
// plug-in found under a source folder.
//
// The files looked at are those with this system's plug-in suffix (".so" /
// ".dll", any case) under the source, recursively (the destination's own
// tree is left out when it lies inside). A file whose header is no library,
// and every other file under the source, is ignored (counted, not listed in
// the table); every other one is probed, several at once,
// in processes of their own: a plug-in that crashes or hangs costs only its
// own probe.
//
// Bundle names: a source that a bundle in the destination was made from keeps
// that bundle (its settings header records the source), so a re-run maps each
// source to the same bundle. A new source gets its file name without suffix;
// when another bundle, another new source or any other entry of the
// destination has that name (compared without case, as Windows does), the
// names of its parent folders are added, nearest first ("Synth (Old)",
// "Synth (Drums-Old)"), and then a number. New sources are named in the order
// of their paths, so the rule is deterministic.
//
// A bundle whose files are all current is left untouched ("unchanged").
// A bundle that "kestrix bridge" made from a source under the source folder
// stays the user's: sync brings its files up to date and leaves its header
// saying so, never that sync made it.
// With prune, a bundle that sync made (its header says so) whose source lies
// under the source folder and is gone is removed; nothing else ever is.
#pragma once

#include "BundleMaker.h"
#include "BundleStatus.h"
#include "PluginProbe.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kx {
namespace cli {

struct SyncOptions {
    std::string source;  // absolute
    std::string dest;    // absolute
    bool prune = false;
    int jobs = 1;        // probes at once
    int probeTimeoutMs = 30000;
};

enum class SyncOutcome { Bridged, Updated, Unchanged, Skipped, Failed, Pruned, Ignored };
const char* outcomeText(SyncOutcome outcome);

struct SyncRow {
    std::string source;  // the plug-in file
    SyncOutcome outcome = SyncOutcome::Skipped;
    std::string bundle;  // bundle name, empty when none
    std::int32_t uniqueId = 0;
    std::int32_t category = 0;
    std::string pluginName;
    std::string reason;  // why skipped, failed or pruned
};

struct SyncReport {
    std::vector<SyncRow> rows;  // plug-ins by source path, then pruned bundles
    std::size_t count(SyncOutcome outcome) const;
};

// Called as each file's check begins: its number (from 1), the total, the path.
// [any-thread] (from the probing threads, one call at a time)
using SyncProgress = std::function<void(std::size_t number, std::size_t total, const std::string& path)>;

// False with reason when the source cannot be read or the destination cannot
// be made; a bundle that cannot be written is a row with outcome Failed.
bool syncFolder(const SyncOptions& options, const RuntimeFiles& runtime, const SyncProgress& progress,
                SyncReport* report, std::string* reason);

// The two steps of syncFolder, for a tool that shows the plug-ins before it
// writes (the bridging window): planSync finds and probes the plug-ins and
// names each one's bundle by the rule above (for every plug-in that can be
// bridged, whether it is written or not); writePlanned writes one planned
// bundle. Writing every planned bundle makes what syncFolder makes (without
// prune).
struct PlannedPlugin {
    std::string source;     // the plug-in file
    bool ignored = false;   // no library (a row Ignored)
    ProbeResult probe;      // when not ignored
    std::string bundle;     // when probe.ok: its bundle's name
    bool bySync = true;     // the bundle is sync's, not one "kestrix bridge" made
    bool bundleExists = false;   // the destination has that bundle
    bool bundleCurrent = false;  // ... complete and current
};
struct SyncPlan {
    std::vector<PlannedPlugin> plugins;  // by source path
    std::vector<std::string> others;     // files without the plug-in suffix
    std::vector<BundleState> bundles;    // the destination's bundles before
};
bool planSync(const SyncOptions& options, const RuntimeFiles& runtime, const SyncProgress& progress, SyncPlan* plan,
              std::string* reason);
// The row of a planned plug-in; writes its bundle when its probe is ok.
SyncRow writePlanned(const SyncOptions& options, const RuntimeFiles& runtime, const PlannedPlugin& plugin);

// The summary as a plain-text table (a header line, one row per plug-in and
// pruned bundle, the totals line); ignored files are only counted.
std::string syncTable(const SyncReport& report);
// The summary as a JSON object.
std::string syncJson(const SyncOptions& options, const SyncReport& report);

// The bundle name of a new source, by the rule above. taken holds the names
// in use, folded to lower case.
std::string uniqueBundleName(const std::string& pluginPath, const std::set<std::string>& taken);

}  // namespace cli
}  // namespace kx
