// kestrix: bridges 32-bit VST 2.x plug-ins for 64-bit hosts.
//   kestrix bridge PLUGIN [--to FOLDER] [--name NAME] [--set KEY=VALUE]... [--probe-timeout SECONDS]
//   kestrix status FOLDER [--json]
//   kestrix --help | kestrix COMMAND --help
// The runtime files come from the folder of this program (see BundleMaker.h).
#include "BundleMaker.h"
#include "BundleStatus.h"
#include "CliSystem.h"
#include "LinkNames.h"
#include "PluginProbe.h"
#include "SettingsFile.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kx;
using namespace kx::cli;

namespace {

// Exit codes.
enum Exit {
    kDone = 0,         // done (status: every bundle complete and current)
    kRefused = 1,      // bridge: the plug-in cannot be bridged; nothing was written
    kUsage = 2,        // the command line is wrong
    kFileError = 3,    // a file or folder cannot be read or written, or the installation is incomplete
    kNotCurrent = 4,   // status: a bundle is incomplete or not current
};

const char kUsageText[] =
    "usage: kestrix bridge PLUGIN [--to FOLDER] [--name NAME] [--set KEY=VALUE]... [--probe-timeout SECONDS]\n"
    "       kestrix status FOLDER [--json]\n"
    "       kestrix --help | kestrix bridge --help | kestrix status --help\n";

const char kBridgeHelp[] =
    "kestrix bridge PLUGIN [--to FOLDER] [--name NAME] [--set KEY=VALUE]... [--probe-timeout SECONDS]\n"
    "\n"
    "Checks that PLUGIN is a 32-bit VST 2.x plug-in (it is loaded once in a process of its own),\n"
    "then makes the bundle FOLDER/NAME/ that a 64-bit host loads: the bridge as NAME%s, its engine\n"
    "Z4_controller.bin, its plug-in process Z4_core.exe, the plug-in copied as Z4_x64.dat, and the\n"
    "settings file Z4.Kestrix that lists every setting with its default.\n"
    "\n"
    "  --to FOLDER            where the bundle goes (default: the current folder)\n"
    "  --name NAME            the bundle's name (default: the plug-in's file name without extension)\n"
    "  --set KEY=VALUE        writes the setting active (repeatable; the settings are listed below)\n"
    "  --probe-timeout SECS   how long the plug-in may take to load (default 30)\n"
    "\n"
    "Run again on an existing bundle, it updates the Kestrix files and the plug-in and keeps the\n"
    "settings set in Z4.Kestrix. A 64-bit plug-in, a file that is no VST 2.x plug-in, a shell\n"
    "plug-in, or one that crashes or hangs while loading is refused with one line on why, and\n"
    "nothing is written.\n"
    "\n"
    "Settings (KEY = default: what it does):\n";

const char kStatusHelp[] =
    "kestrix status FOLDER [--json]\n"
    "\n"
    "One line per bundle in FOLDER: its name, the plug-in's unique ID, the plug-in it was made from,\n"
    "the Kestrix version that made it, the settings that differ from the defaults, and whether its\n"
    "files are complete and current (the same as this installation's and as the source plug-in).\n"
    "--json prints a JSON array instead.\n";

const char kExitCodes[] =
    "\n"
    "Exit codes: 0 done; 1 the plug-in was refused (nothing written); 2 wrong command line;\n"
    "3 a file or folder cannot be read or written, or this installation lacks a runtime file;\n"
    "4 (status) a bundle is incomplete or not current.\n";

void printBridgeHelp() {
    std::printf(kBridgeHelp, pluginSuffix());
    for (const SettingsKeyInfo& k : settingsKeys())
        std::printf("  %s = %d: %s\n", k.key.c_str(), k.defaultValue, k.comment.c_str());
    std::printf("%s", kExitCodes);
}

void printHelp() {
    std::printf("kestrix: bridges 32-bit VST 2.x plug-ins for 64-bit hosts (%s).\n\n%s\n", kVersionText, kUsageText);
    std::printf("The runtime files (Shim64%s, Z4_controller.bin, Z4_core.exe) are taken from the folder\n"
                "of the kestrix program, where the installation puts them.\n",
                pluginSuffix());
    std::printf("%s", kExitCodes);
}

int usage(const std::string& problem) {
    std::fprintf(stderr, "kestrix: %s\n%s", problem.c_str(), kUsageText);
    return kUsage;
}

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

std::string absolute(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::u8path(path), ec);
    return ec ? path : p.lexically_normal().u8string();
}

int bridge(const std::vector<std::string>& args) {
    BundleRequest request;
    std::string plugin, folder = ".", name;
    int timeoutSeconds = 30;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            printBridgeHelp();
            return kDone;
        } else if (a == "--to" || a == "--name" || a == "--set" || a == "--probe-timeout") {
            if (!hasValue) return usage(a + " needs a value");
            const std::string& v = args[++i];
            if (a == "--to") {
                folder = v;
            } else if (a == "--name") {
                name = v;
            } else if (a == "--set") {
                std::string key, reason;
                std::int32_t value = 0;
                if (!parseSetting(v, &key, &value, &reason)) return usage(reason);
                request.set[key] = value;
            } else {
                if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoi(v) < 1)
                    return usage("--probe-timeout takes a number of seconds from 1 to 9999");
                timeoutSeconds = std::stoi(v);
            }
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (plugin.empty()) {
            plugin = a;
        } else {
            return usage("one plug-in at a time (" + a + ")");
        }
    }
    if (plugin.empty()) return usage("bridge needs a plug-in");
    request.pluginPath = absolute(plugin);
    request.folder = absolute(folder);
    request.name = name.empty() ? fs::u8path(request.pluginPath).stem().u8string() : name;
    if (!validBundleName(request.name)) return usage("\"" + request.name + "\" cannot be a bundle name");

    RuntimeFiles runtime;
    if (!findRuntime(&runtime)) return kFileError;
    std::error_code ec;
    if (!fs::is_regular_file(fs::u8path(request.pluginPath), ec)) {
        std::fprintf(stderr, "kestrix: %s: no such file\n", request.pluginPath.c_str());
        return kFileError;
    }
    const ProbeResult probe = probePlugin(runtime.tarrow, request.pluginPath, timeoutSeconds * 1000);
    if (!probe.ok) {
        std::fprintf(stderr, "kestrix: %s %s\n", request.pluginPath.c_str(), probe.reason.c_str());
        return kRefused;
    }
    request.uniqueId = probe.uniqueId;
    bool updated = false;
    std::string reason;
    if (!writeBundle(request, runtime, &updated, &reason)) {
        std::fprintf(stderr, "kestrix: %s\n", reason.c_str());
        return kFileError;
    }
    const std::string bundle = (fs::u8path(request.folder) / fs::u8path(request.name)).u8string();
    std::printf("%s %s (unique ID %s) from %s\n", updated ? "updated" : "bridged", bundle.c_str(),
                uniqueIdText(probe.uniqueId).c_str(), request.pluginPath.c_str());
    return kDone;
}

int status(const std::vector<std::string>& args) {
    std::string folder;
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::printf("%s%s", kStatusHelp, kExitCodes);
            return kDone;
        } else if (a == "--json") {
            json = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (folder.empty()) {
            folder = a;
        } else {
            return usage("one folder at a time (" + a + ")");
        }
    }
    if (folder.empty()) return usage("status needs a folder");
    RuntimeFiles runtime;
    if (!findRuntime(&runtime)) return kFileError;
    std::vector<BundleState> bundles;
    if (!readBundles(absolute(folder), runtime, &bundles)) {
        std::fprintf(stderr, "kestrix: cannot read the folder %s\n", folder.c_str());
        return kFileError;
    }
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
    const std::vector<std::string> args = utf8Arguments(argc, argv);
    if (args.empty()) return usage("no command");
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        printHelp();
        return kDone;
    }
    if (command == "bridge") return bridge(rest);
    if (command == "status") return status(rest);
    return usage("unknown command " + command);
}
