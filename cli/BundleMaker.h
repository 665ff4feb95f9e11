// Makes or updates a bundle: FOLDER/NAME/ holds the proxy as NAME.so /
// NAME.dll, the engine "Z4_controller.bin", the tarrow "Z4_core.exe", the
// plug-in copied as "Z4_x64.dat" and the settings file "Z4.Kestrix".
//
// The settings file lists every key the bridge reads, each behind "#" with its
// default and one line on what it does; keys the user set are active lines.
// Its header records what status reports: the source plug-in, its unique ID
// and the Kestrix version that wrote it (lines "# kestrix-...: ").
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
    // Fills the paths from a folder; false with missing naming the first
    // file that is not there.
    bool findIn(const std::string& folder, std::string* missing);
};

// Header lines of a bundle's settings file.
inline constexpr const char kSourceTag[] = "# kestrix-source: ";
inline constexpr const char kUniqueIdTag[] = "# kestrix-unique-id: ";
inline constexpr const char kVersionTag[] = "# kestrix-version: ";

struct BundleRequest {
    std::string pluginPath;  // absolute
    std::string folder;      // the folder that holds the bundles
    std::string name;        // bundle name
    std::int32_t uniqueId = 0;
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

// Writes the bundle. A new bundle is made in a hidden folder beside it and
// renamed into place; an update replaces each file through a temporary file.
// On failure nothing half-made is left and reason says why (one line).
// updated tells whether the bundle existed.
bool writeBundle(const BundleRequest& request, const RuntimeFiles& runtime, bool* updated, std::string* reason);

}  // namespace cli
}  // namespace kx
