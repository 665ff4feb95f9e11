// kestrix: bridges 32-bit VST 2.x plug-ins for 64-bit hosts.
//   kestrix bridge PLUGIN [--to FOLDER] [--name NAME] [--set KEY=VALUE]... [--probe-timeout SECONDS] [--copy]
//   kestrix sync SOURCE DEST [--prune] [--json] [--jobs N] [--probe-timeout SECONDS] [--copy]
//   kestrix status FOLDER [--json]
//   kestrix --help | kestrix COMMAND --help
// The runtime files come from the folder of this program (see BundleMaker.h).
#include "BundleMaker.h"
#include "BundleStatus.h"
#include "CliSystem.h"
#include "CommandLine.h"
#include "FolderSync.h"
#include "LinkNames.h"
#include "PluginProbe.h"
#include "SettingsFile.h"

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kx;
using namespace kx::cli;

namespace {

// Exit codes.
enum Exit {
    // main returns these values as the process exit code; each command returns exactly one of
    // them.
    kDone = 0,         // done (status: every bundle complete and current; sync: no plug-in skipped)
    kRefused = 1,      // bridge: the plug-in cannot be bridged, nothing was written; sync: a plug-in was skipped
    kUsage = 2,        // the command line is wrong
    kFileError = 3,    // a file or folder cannot be read or written, or the installation is incomplete
    kNotCurrent = 4,   // status: a bundle is incomplete or not current
};

// Printed after every command-line error by usage, and in the general help.
const char kUsageText[] =
    "usage: kestrix bridge PLUGIN [--to FOLDER] [--name NAME] [--set KEY=VALUE]... [--probe-timeout SECONDS] [--copy]\n"
    "       kestrix sync SOURCE DEST [--prune] [--json] [--jobs N] [--probe-timeout SECONDS] [--copy]\n"
    "       kestrix status FOLDER [--json]\n"
    "       kestrix --help | kestrix bridge --help | kestrix sync --help | kestrix status --help\n";

// A printf format with two %s: the plug-in file suffix and the runtime-files paragraph, which
// printBridgeHelp fills in; the list of settings follows it.
const char kBridgeHelp[] =
    "kestrix bridge PLUGIN [--to FOLDER] [--name NAME] [--set KEY=VALUE]... [--probe-timeout SECONDS] [--copy]\n"
    "\n"
    "Checks that PLUGIN is a 32-bit VST 2.x plug-in (it is loaded once in a process of its own),\n"
    "then makes the bundle FOLDER/NAME/ that a 64-bit host loads: the bridge as NAME%s, its engine\n"
    "Z4_controller.bin, its plug-in process Z4_core.exe, the plug-in copied as Z4_x64.dat, and the\n"
    "settings file Z4.Kestrix that lists every setting with its default. The bundle runs PLUGIN\n"
    "where it lies while it is there and the same as the copy (a plug-in that finds files beside\n"
    "itself needs its folder), else the copy.\n"
    "\n"
    "  --to FOLDER            where the bundle goes (default: the current folder)\n"
    "  --name NAME            the bundle's name (default: the plug-in's file name without extension)\n"
    "  --set KEY=VALUE        writes the setting active (repeatable; the settings are listed below)\n"
    "  --probe-timeout SECS   how long the plug-in may take to load (default 30)\n"
    "  --copy                 copies the engine and the plug-in process into the bundle (see below)\n"
    "\n"
    "%s\n"
    "Run again on an existing bundle, it updates the Kestrix files and the plug-in and keeps the\n"
    "settings set in Z4.Kestrix. A 64-bit plug-in, a file that is no VST 2.x plug-in, a shell\n"
    "plug-in, one with unique ID 0, one that does not load where it lies (the loader's reason, or\n"
    "the library it needs that is not found, is given), or one that crashes (with the signal or\n"
    "exception) or hangs while loading is refused with one line on why, and nothing is written.\n"
    "\n"
    "Settings (KEY = default: what it does):\n";

// Passed as an argument to printf, not as the format, so it holds no conversions.
const char kStatusHelp[] =
    "kestrix status FOLDER [--json]\n"
    "\n"
    "One line per bundle in FOLDER: its name, the plug-in's unique ID, its name and category, the\n"
    "plug-in it was made from, the Kestrix version that made it, the settings that differ from the\n"
    "defaults, and whether its files are complete and current (the same as this installation's and\n"
    "as the source plug-in). A bundle file that is a link that points nowhere (the installation\n"
    "it links to moved or is gone) makes the bundle incomplete, with the file and where it points;\n"
    "running kestrix sync or kestrix bridge again repairs the bundle.\n"
    "--json prints a JSON array instead.\n";

// A printf format: the first %s is the plug-in suffix, the second the runtime-files paragraph;
// sync's help prints kExitCodes after it.
const char kSyncHelp[] =
    "kestrix sync SOURCE DEST [--prune] [--json] [--jobs N] [--probe-timeout SECONDS] [--copy]\n"
    "\n"
    "Bridges every 32-bit VST 2.x plug-in found under SOURCE (every *%s file, in sub-folders too)\n"
    "into DEST: one bundle each, as kestrix bridge makes it. A bundle keeps its name across runs\n"
    "(Z4.Kestrix records its source); a new plug-in's bundle is named after its file, and when that\n"
    "name is taken, after its file and its folders: \"Synth (Old)\". Bundles whose files are current\n"
    "are not touched, and the settings set in Z4.Kestrix are kept. Each plug-in is loaded once in a\n"
    "process of its own, several at once: one that crashes or hangs is skipped, the others go on.\n"
    "Every other file under SOURCE (a file that is no plug-in library) is ignored and counted.\n"
    "A bundle in DEST that kestrix bridge made stays the user's: its files are kept current, and\n"
    "--prune never removes it.\n"
    "\n"
    "When the standard error is a terminal, a progress line there shows the count, the total and the\n"
    "current file. At the end a table lists every plug-in with its outcome (bridged, updated,\n"
    "unchanged, skipped with the reason, failed with the reason, pruned), then the totals.\n"
    "\n"
    "  --prune                removes the bundles sync made from plug-ins under SOURCE that are gone\n"
    "                         (never a folder that is no such bundle)\n"
    "  --json                 prints the summary as JSON instead of the table\n"
    "  --jobs N               plug-ins probed at once, 1 to 16 (default: the number of CPUs, at most 4)\n"
    "  --probe-timeout SECS   how long each plug-in may take to load (default 30)\n"
    "  --copy                 copies the engine and the plug-in process into every bundle\n"
    "\n"
    "%s";

// Shared by every help text; the numbers match the Exit values above.
const char kExitCodes[] =
    "\n"
    "Exit codes: 0 done; 1 (bridge) the plug-in was refused and nothing was written, (sync) a\n"
    "plug-in was skipped; 2 wrong command line; 3 a file or folder cannot be read or written (sync:\n"
    "also a bundle that could not be written), or this installation lacks a runtime file;\n"
    "4 (status) a bundle is incomplete or not current.\n";

// What bundles hold of the runtime files, as the help tells it.
std::string runtimeFilesHelp() {
    // The text depends on bundlesLinkRuntime: copies only, or links to the installed engine and
    // plug-in process unless --copy is given.
    if (!bundlesLinkRuntime())
        return "Every bundle holds copies of the bridge, its engine and its plug-in process.\n";
    return std::string("Every bundle holds a copy of the bridge. The engine and the plug-in process are links to\n"
                       "the installed files when this Kestrix is installed (the file ") +
           kInstalledMarker + " lies beside\n"
           "it, as the package puts it), so that an update of the installation reaches every bundle;\n"
           "--copy, or a Kestrix that is not installed (a build folder), copies them.\n";
}

// Prints the help text, then one line per setting with its default and comment, then the exit
// codes, in that order.
void printBridgeHelp() {
    std::printf(kBridgeHelp, pluginSuffix(), runtimeFilesHelp().c_str());
    for (const SettingsKeyInfo& k : settingsKeys())
        std::printf("  %s = %d: %s\n", k.key.c_str(), k.defaultValue, k.comment.c_str());
    std::printf("%s", kExitCodes);
}

void printHelp() {
    // The general help gives the version, the usage, where the runtime files come from and the
    // exit codes.
    std::printf("kestrix: bridges 32-bit VST 2.x plug-ins for 64-bit hosts (%s).\n\n%s\n", kVersionText, kUsageText);
    std::printf("The runtime files (Shim64%s, Z4_controller.bin, Z4_core.exe) are taken from the folder\n"
                "of the kestrix program, where the installation puts them.\n",
                pluginSuffix());
    std::printf("%s", kExitCodes);
}

// Returns kUsage so that callers can write return usage(...) and end the command with exit code 2.
int usage(const std::string& problem) {
    std::fprintf(stderr, "kestrix: %s\n%s", problem.c_str(), kUsageText);
    return kUsage;
}

// An empty program folder is reported like a missing file; on failure the message is printed here,
// and the caller only returns kFileError.
bool findRuntime(RuntimeFiles* runtime) {
    std::string missing;
    const std::string folder = programFolder();
    if (folder.empty() || !runtime->findIn(folder, &missing)) {
        std::fprintf(stderr, "kestrix: this installation is incomplete: %s is missing\n",
                     folder.empty() ? "the program's own folder" : missing.c_str());
        return false;
    }
    return true;
}

// Makes a path absolute and normal, so "a/./b/../c" under the current folder becomes ".../a/c"; if
// that fails, the path is returned as given.
std::string absolute(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::u8path(path), ec);
    return ec ? path : p.lexically_normal().u8string();
}

// Parses a command's arguments; false with the exit code to return.
bool parse(const std::vector<std::string>& args, const std::vector<OptionRule>& options, ParsedArguments* parsed,
           int* exit) {
    // On a bad command line the problem and usage are printed and *exit set to kUsage; the caller
    // returns that.
    std::string problem;
    if (!parseArguments(args, options, parsed, &problem)) {
        *exit = usage(problem);
        return false;
    }
    return true;
}

// Reads the seconds with 30 as the default and accepts 1 to 9999; the largest, 9999 s, is 9999000
// ms, which fits an int.
bool probeTimeout(const ParsedArguments& parsed, int* milliseconds, int* exit) {
    int seconds = 30;
    if (!parseCount(parsed.last("--probe-timeout", "30"), 1, 9999, &seconds)) {
        *exit = usage("--probe-timeout takes a number of seconds from 1 to 9999");
        return false;
    }
    *milliseconds = seconds * 1000;
    return true;
}

// Checks in this order: command line, help, settings, time-out, plug-in path and bundle name,
// runtime files, plug-in file, probe. The bundle is written only after the probe accepts the
// plug-in, so a refused plug-in leaves nothing written.
int bridge(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    int exit = kDone, timeoutMs = 0;
    if (!parse(args, {{"--to", true}, {"--name", true}, {"--set", true}, {"--probe-timeout", true}, {"--copy", false}},
               &parsed, &exit))
        return exit;
    // The help is answered before any other check, so "bridge --help" works with no plug-in given.
    if (parsed.help) {
        printBridgeHelp();
        return kDone;
    }
    BundleRequest request;
    for (const std::string& v : parsed.all("--set")) {
        std::string key, reason;
        std::int32_t value = 0;
        if (!parseSetting(v, &key, &value, &reason)) return usage(reason);
        // The same key given twice keeps the later value.
        request.set[key] = value;
    }
    if (!probeTimeout(parsed, &timeoutMs, &exit)) return exit;
    if (parsed.positional.empty()) return usage("bridge needs a plug-in");
    if (parsed.positional.size() > 1) return usage("one plug-in at a time (" + parsed.positional[1] + ")");
    request.pluginPath = absolute(parsed.positional[0]);
    request.folder = absolute(parsed.last("--to", "."));
    const std::string name = parsed.last("--name", "");
    // Without --name the bundle takes the plug-in's file name without extension:
    // "/plugins/Synth.dll" gives "Synth".
    request.name = name.empty() ? fs::u8path(request.pluginPath).stem().u8string() : name;
    if (!validBundleName(request.name)) return usage("\"" + request.name + "\" cannot be a bundle name");

    RuntimeFiles runtime;
    // The runtime files are needed before the probe, because the probe runs the tarrow found among
    // them.
    if (!findRuntime(&runtime)) return kFileError;
    runtime.chooseLinks(parsed.has("--copy"));
    std::error_code ec;
    // A folder is a refusal (exit 1), with a hint to use sync; a path that is no file at all is a
    // file error (exit 3).
    if (fs::is_directory(fs::u8path(request.pluginPath), ec)) {
        std::fprintf(stderr, "kestrix: %s is a folder (kestrix sync SOURCE DEST bridges the plug-ins in a folder)\n",
                     request.pluginPath.c_str());
        return kRefused;
    }
    if (!fs::is_regular_file(fs::u8path(request.pluginPath), ec)) {
        std::fprintf(stderr, "kestrix: %s: no such file\n", request.pluginPath.c_str());
        return kFileError;
    }
    // A refused plug-in is printed as its path followed by the reason line, for example "/p/X.dll
    // is a 64-bit plug-in (...)".
    const ProbeResult probe = probePlugin(runtime.tarrow, request.pluginPath, timeoutMs);
    if (!probe.ok) {
        std::fprintf(stderr, "kestrix: %s %s\n", request.pluginPath.c_str(), probe.reason.c_str());
        return kRefused;
    }
    request.uniqueId = probe.uniqueId;
    request.category = probe.category;
    request.pluginName = probe.name;
    // Overwritten by writeBundle with whether the bundle was made, updated or left unchanged.
    BundleOutcome outcome = BundleOutcome::Made;
    std::string reason;
    if (!writeBundle(request, runtime, &outcome, &reason)) {
        std::fprintf(stderr, "kestrix: %s\n", reason.c_str());
        return kFileError;
    }
    const std::string bundle = (fs::u8path(request.folder) / fs::u8path(request.name)).u8string();
    // Any outcome other than Made or Updated prints "unchanged".
    const char* verb = outcome == BundleOutcome::Made ? "bridged" : outcome == BundleOutcome::Updated ? "updated" : "unchanged";
    std::printf("%s %s (\"%s\", %s, unique ID %s) from %s\n", verb, bundle.c_str(), probe.name.c_str(),
                categoryText(probe.category).c_str(), uniqueIdText(probe.uniqueId).c_str(),
                request.pluginPath.c_str());
    return kDone;
}

int sync(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    int exit = kDone;
    if (!parse(args,
               {{"--prune", false}, {"--json", false}, {"--jobs", true}, {"--probe-timeout", true}, {"--copy", false}},
               &parsed, &exit))
        return exit;
    if (parsed.help) {
        std::printf(kSyncHelp, pluginSuffix(), runtimeFilesHelp().c_str());
        std::printf("%s", kExitCodes);
        return kDone;
    }
    SyncOptions options;
    if (!probeTimeout(parsed, &options.probeTimeoutMs, &exit)) return exit;
    // hardware_concurrency may return 0; the max with 1 then gives one job. With 8 CPUs the
    // default is 4, with 2 it is 2.
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    options.jobs = std::max(1, std::min(cpus, 4));
    // An explicit --jobs replaces the default and must lie from 1 to 16.
    if (parsed.has("--jobs") && !parseCount(parsed.last("--jobs", ""), 1, 16, &options.jobs))
        return usage("--jobs takes a number from 1 to 16");
    options.prune = parsed.has("--prune");
    if (parsed.positional.size() != 2) return usage("sync needs a source folder and a destination folder");
    options.source = absolute(parsed.positional[0]);
    options.dest = absolute(parsed.positional[1]);

    RuntimeFiles runtime;
    if (!findRuntime(&runtime)) return kFileError;
    runtime.chooseLinks(parsed.has("--copy"));
    // The progress line: on a terminal only, rewritten in place.
    const bool terminal = stderrIsTerminal();
    std::size_t shown = 0;
    // Rewrites the line in place with a carriage return. The count is padded to the digits of the
    // total: with 120 files, file 7 shows as "[  7/120] ".
    auto progress = [&](std::size_t number, std::size_t total, const std::string& path) {
        const std::string width = std::to_string(std::to_string(total).size());
        char count[48];
        std::snprintf(count, sizeof count, ("[%" + width + "zu/%zu] ").c_str(), number, total);
        const std::string line = count + path;
        // A line shorter than the longest shown so far is padded with spaces, so no characters of
        // an earlier line remain; shown keeps that longest length.
        std::fprintf(stderr, "\r%s%s", line.c_str(),
                     line.size() < shown ? std::string(shown - line.size(), ' ').c_str() : "");
        std::fflush(stderr);
        shown = std::max(shown, line.size());
    };
    SyncReport report;
    std::string reason;
    const bool ok = syncFolder(options, runtime, terminal ? SyncProgress(progress) : SyncProgress(), &report, &reason);
    // Blanks the progress line before the summary or the error is printed.
    if (terminal && shown) std::fprintf(stderr, "\r%s\r", std::string(shown, ' ').c_str());
    if (!ok) {
        std::fprintf(stderr, "kestrix: %s\n", reason.c_str());
        return kFileError;
    }
    std::printf("%s", (parsed.has("--json") ? syncJson(options, report) : syncTable(report)).c_str());
    // A failed bundle outweighs a skipped plug-in: exit 3 comes before exit 1.
    if (report.count(SyncOutcome::Failed)) return kFileError;
    return report.count(SyncOutcome::Skipped) ? kRefused : kDone;
}

int status(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    int exit = kDone;
    if (!parse(args, {{"--json", false}}, &parsed, &exit)) return exit;
    if (parsed.help) {
        std::printf("%s%s", kStatusHelp, kExitCodes);
        return kDone;
    }
    if (parsed.positional.empty()) return usage("status needs a folder");
    if (parsed.positional.size() > 1) return usage("one folder at a time (" + parsed.positional[1] + ")");
    // The folder is shown as given in messages, but read by its absolute path.
    const std::string folder = parsed.positional[0];
    const bool json = parsed.has("--json");
    RuntimeFiles runtime;
    if (!findRuntime(&runtime)) return kFileError;
    std::vector<BundleState> bundles;
    if (!readBundles(absolute(folder), runtime, &bundles)) {
        std::fprintf(stderr, "kestrix: cannot read the folder %s\n", folder.c_str());
        return kFileError;
    }
    // With no bundles allCurrent stays true, so an empty folder exits with 0.
    bool allCurrent = true;
    for (const BundleState& b : bundles) allCurrent = allCurrent && b.complete() && b.current();
    if (json) {
        std::printf("%s", statusJson(bundles).c_str());
    } else {
        for (const BundleState& b : bundles) std::printf("%s\n", statusLine(b).c_str());
        if (bundles.empty()) std::printf("no bundles in %s\n", folder.c_str());
    }
    return allCurrent ? kDone : kNotCurrent;
}

}  // namespace

int main(int argc, char** argv) {
    // args[0] is the command; the rest of the arguments go to it.
    const std::vector<std::string> args = utf8Arguments(argc, argv);
    if (args.empty()) return usage("no command");
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Only the general help is taken here; "COMMAND --help" goes to the command's own parser.
    if (command == "--help" || command == "-h" || command == "help") {
        printHelp();
        return kDone;
    }
    if (command == "bridge") return bridge(rest);
    if (command == "sync") return sync(rest);
    if (command == "status") return status(rest);
    return usage("unknown command " + command);
}
