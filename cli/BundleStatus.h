// What "kestrix status" reports of each bundle in a folder.
#pragma once

#include "BundleMaker.h"

#include <string>
#include <vector>

namespace kx {
namespace cli {

struct BundleState {
    std::string name;
    std::string uniqueId;  // as the settings file records it ("KxEf (1266173286)"), or empty
    std::string source;    // the plug-in it was made from, or empty
    std::string version;   // the Kestrix version that wrote it, or empty
    std::string pluginName;  // the plug-in's own name, or empty
    std::string category;    // "Effect", "Synth", ..., or empty
    bool bySync = false;     // made by "kestrix sync"
    std::vector<std::string> changedSettings;  // "KEY = VALUE" lines that differ from the defaults
    std::vector<std::string> missing;          // bundle files that are not there
    struct Dangling {
        std::string file;    // a bundle file that is a link that points nowhere
        std::string target;  // where it points
    };
    std::vector<Dangling> dangling;
    std::vector<std::string> outdated;         // files that differ from the installation or the source
    bool complete() const { return missing.empty() && dangling.empty(); }
    bool current() const { return outdated.empty(); }
};

// The bundles of a folder (sub-folders that hold a "Z4.Kestrix" or a
// "Z4_controller.bin"), by name. False when the folder cannot be read.
bool readBundles(const std::string& folder, const RuntimeFiles& runtime, std::vector<BundleState>* bundles);

// One line per bundle, plain text.
std::string statusLine(const BundleState& b);
// A JSON string literal of a text (quoted, escaped).
std::string jsonText(const std::string& text);
// A JSON array of the bundles.
std::string statusJson(const std::vector<BundleState>& bundles);

}  // namespace cli
}  // namespace kx
