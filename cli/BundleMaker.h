// Makes or updates a bundle: FOLDER/NAME/ holds the proxy as NAME.so /
// NAME.dll, the engine "Z4_controller.bin", the tarrow "Z4_core.exe", the
// plug-in copied as "Z4_x64.dat" and the settings file "Z4.Kestrix".
//
// The proxy is always a file of its own (hosts tell plug-ins apart by their
// files). The engine and the tarrow are copies, or, from an installed Kestrix
// on a system whose bundles link (POSIX), symbolic links to the installed
// files by their absolute paths, so that an update of the installation
// reaches every bundle; --copy asks for copies. A Kestrix counts as installed
// when the file "kestrix-installed" lies beside its runtime files: the
// package installs it, a source build has none. So a bundle made from a
// source build holds copies and never points into a build folder that may go.
// The settings file has the system's line ends (CR LF on Windows).
//
// The settings file lists every key the bridge reads, each behind "#" with its
// default and one line on what it does; keys the user set are active lines.
// Its header records what status reports: the source plug-in, its unique ID,
// name and category, the Kestrix version that wrote it, and for a bundle that
// "kestrix sync" made, that it did (lines "# kestrix-...: ").
// An update keeps every active line of the user's file (the last line of a
// key wins, as for the bridge) and every other line that is not a comment;
// --set values replace the user's value of their key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx {
namespace cli {

// The runtime files that every bundle gets, from the folder of the kestrix
// program (the installed layout: kestrix beside them).
struct RuntimeFiles {
    std::string proxy, engine, tarrow;
    bool installed = false;  // kInstalledMarker lies beside them
    bool link = false;       // bundles link the engine and the tarrow (see chooseLinks)
    // Fills the paths from a folder; false with missing naming the first
    // file that is not there.
    bool findIn(const std::string& folder, std::string* missing);
    // Bundles link when the files are installed, this system's bundles link
    // and no copies were asked for (--copy).
    void chooseLinks(bool copiesAsked);
};

// The file that marks an installed Kestrix, beside its runtime files.
inline constexpr const char kInstalledMarker[] = "kestrix-installed";
inline constexpr const char kEngineFileName[] = "Z4_controller.bin";
inline constexpr const char kTarrowFileName[] = "Z4_core.exe";

// Header lines of a bundle's settings file (the source plug-in's line,
// kSourceTag, is the bridge's: SettingsFile.h).
inline constexpr const char kUniqueIdTag[] = "# kestrix-unique-id: ";
inline constexpr const char kVersionTag[] = "# kestrix-version: ";
inline constexpr const char kNameTag[] = "# kestrix-name: ";
inline constexpr const char kCategoryTag[] = "# kestrix-category: ";
inline constexpr const char kMadeByTag[] = "# kestrix-made-by: ";
inline constexpr const char kMadeBySync[] = "sync";

struct BundleRequest {
    std::string pluginPath;  // absolute
    std::string folder;      // the folder that holds the bundles
    std::string name;        // bundle name
    std::int32_t uniqueId = 0;
    std::int32_t category = 0;
    std::string pluginName;  // the plug-in's own name
    bool bySync = false;     // made by "kestrix sync": prune may remove it
    std::map<std::string, std::int32_t> set;  // --set KEY=VALUE, checked
};

// Parses "KEY=VALUE" against the settings table. False with a one-line reason.
bool parseSetting(const std::string& text, std::string* key, std::int32_t* value, std::string* reason);

// The settings file for a bundle: the listing, the user's lines from
// oldText (empty for a new bundle), the --set values.
std::string settingsText(const BundleRequest& request, const std::string& oldText);

// Whether a folder name is usable as a bundle name (no separators, not "." or
// "..", no characters Windows refuses in file names).
bool validBundleName(const std::string& name);

enum class BundleOutcome { Made, Updated, Unchanged };

// Writes the bundle. A new bundle is made in a hidden folder beside it and
// renamed into place; an update replaces each file that differs from what it
// would get through a temporary file, and leaves the others untouched
// (Unchanged when no file differs; the settings file differs when its header
// records, its set keys or its other lines do, not when only where a line
// stands, a comment or the line ends do: a file the user edited by hand stays
// as it is until there is something to change). A link is
// current when it points at the runtime file; a copy when it is a file of its
// own with the runtime file's bytes: so a bundle of copies updated with links
// gets links, and one of links updated with copies gets copies. On failure
// nothing half-made is left and reason says why (one line).
bool writeBundle(const BundleRequest& request, const RuntimeFiles& runtime, BundleOutcome* outcome,
                 std::string* reason);

// The text with the system's line ends (textLineEnd) for LF or CR LF.
std::string withSystemLineEnds(const std::string& text);

// Whether a bundle folder is one of ours (it holds "Z4.Kestrix" or
// "Z4_controller.bin", also as a link that points nowhere).
bool isBundleFolder(const std::string& path);

}  // namespace cli
}  // namespace kx
