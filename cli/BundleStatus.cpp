/*
 * Inspects the bundle folders under one folder and renders what it finds as text lines or JSON.
 * readBundles walks the folder and reads each bundle's settings file through readSettings into a
 * BundleState, taking its header records and changed settings. It then checks each expected file
 * against the runtime files and the recorded source, sorting problems into missing, dangling and
 * outdated lists. statusLine and statusJson only format those states, with jsonText, jsonList and
 * danglingJson doing the escaping and lists.
 */
#include "BundleStatus.h"

#include "CliSystem.h"
#include "PluginProbe.h"
#include "SettingsFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace kx {
namespace cli {
namespace {

// A tag followed by nothing also yields an empty string, which readSettings treats the same as no
// record.
std::string afterTag(const std::string& line, const char* tag) {
    return line.compare(0, std::strlen(tag), tag) == 0 ? line.substr(std::strlen(tag)) : std::string();
}

}  // namespace

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

namespace {

std::string jsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + jsonText(items[i]);
    return out + "]";
}

std::string danglingJson(const std::vector<BundleState::Dangling>& links) {
    std::string out = "[";
    for (std::size_t i = 0; i < links.size(); ++i)
        out += std::string(i ? ", " : "") + "{\"file\": " + jsonText(links[i].file) +
               ", \"target\": " + jsonText(links[i].target) + "}";
    return out + "]";
}

// A file that cannot be opened reads as no lines, leaving b as it was and adding no changed
// settings.
void readSettings(const fs::path& file, BundleState* b) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<SettingsKeyInfo> keys = settingsKeys();
    std::map<std::string, std::string> active;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string v;
        // Header tags are matched before the comment check below, because they begin with "#"; the
        // first tag that matches decides each line.
        if (!(v = afterTag(line, kSourceTag)).empty()) b->source = v;
        else if (!(v = afterTag(line, kUniqueIdTag)).empty()) {
            // With a blank, the number before it is parsed and rendered again by uniqueIdText;
            // without one, the stored text is taken as it is.
            const std::size_t blank = v.find(' ');
            const std::int32_t id = static_cast<std::int32_t>(std::strtol(v.c_str(), nullptr, 10));
            b->uniqueId = blank == std::string::npos ? v : uniqueIdText(id);
        } else if (!(v = afterTag(line, kVersionTag)).empty()) b->version = v;
        else if (!(v = afterTag(line, kNameTag)).empty()) b->pluginName = v;
        else if (!(v = afterTag(line, kCategoryTag)).empty()) {
            const std::size_t blank = v.find(' ');
            // Only the text after the first blank is kept, so a value "N TEXT" gives "TEXT".
            b->category = blank == std::string::npos ? v : v.substr(blank + 1);
        } else if (afterTag(line, kMadeByTag) == kMadeBySync) b->bySync = true;
        if (line.empty() || line[0] == '#') continue;
        // Uses the same longest-prefix rule as keyOfLine in BundleMaker.cpp, and the last line of
        // a key wins.
        std::string best;
        for (const SettingsKeyInfo& k : keys)
            if (line.compare(0, k.key.size(), k.key) == 0 && k.key.size() > best.size()) best = k.key;
        if (!best.empty()) active[best] = line;
    }
    for (const SettingsKeyInfo& k : keys) {
        auto it = active.find(k.key);
        // A setting counts as changed when its active line differs in any character from
        // settingsLine with the default, so a default value spelled another way is listed too.
        if (it != active.end() && it->second != settingsLine(k.key, k.defaultValue))
            b->changedSettings.push_back(it->second);
    }
}

}  // namespace

bool readBundles(const std::string& folder, const RuntimeFiles& runtime, std::vector<BundleState>* bundles) {
    std::error_code ec;
    fs::directory_iterator it(fs::u8path(folder), ec);
    // An iteration error returns false, with the bundles found so far already appended.
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const fs::path dir = it->path();
        const std::string name = dir.filename().u8string();
        std::error_code e;
        // Hidden entries, among them the ".kestrix-new-" folders writeBundle builds in, and
        // non-folders are skipped. symlink_status counts an engine link that points nowhere as
        // present.
        if (name.empty() || name[0] == '.' || !fs::is_directory(dir, e)) continue;
        if (!fs::exists(fs::symlink_status(dir / kBundleSettingsFileName, e)) &&
            !fs::exists(fs::symlink_status(dir / kEngineFileName, e)))
            continue;
        BundleState b;
        b.name = name;
        readSettings(dir / kBundleSettingsFileName, &b);
        // The proxy, engine and tarrow are checked against the runtime files, and the plug-in copy
        // against the source the settings record. The settings file, with an empty reference, is
        // checked only for presence.
        const std::pair<std::string, std::string> files[] = {
            {name + pluginSuffix(), runtime.proxy},
            {kEngineFileName, runtime.engine},
            {kTarrowFileName, runtime.tarrow},
            {kBundlePluginFileName, b.source},
            {kBundleSettingsFileName, std::string()},
        };
        for (const auto& f : files) {
            const fs::path p = dir / fs::u8path(f.first);
            // A link whose target is gone counts as dangling, not missing. A reference that does
            // not exist is not compared, so a vanished source appears only as "source gone" below.
            if (fs::is_symlink(p, e) && !fs::exists(p, e))
                b.dangling.push_back({f.first, fs::read_symlink(p, e).u8string()});
            else if (!fs::is_regular_file(p, e)) b.missing.push_back(f.first);
            else if (!f.second.empty() && fs::exists(fs::u8path(f.second), e) && !sameFileContent(p.u8string(), f.second))
                b.outdated.push_back(f.first);
        }
        if (!b.source.empty() && !fs::exists(fs::u8path(b.source), e)) b.outdated.push_back("source gone");
        bundles->push_back(b);
    }
    std::sort(bundles->begin(), bundles->end(),
              [](const BundleState& a, const BundleState& b) { return a.name < b.name; });
    return true;
}

std::string statusLine(const BundleState& b) {
    std::string settings;
    for (const std::string& s : b.changedSettings) settings += (settings.empty() ? "" : ", ") + s;
    // The result reads like "incomplete (missing X; Y links to T, which is not there; running
    // ...)": missing names come first, then each dangling link after "; ".
    std::string files = b.complete() ? "complete" : "incomplete (";
    if (!b.missing.empty()) {
        files += "missing";
        for (const std::string& m : b.missing) files += " " + m;
    }
    for (std::size_t i = 0; i < b.dangling.size(); ++i)
        files += std::string(i == 0 && b.missing.empty() ? "" : "; ") + b.dangling[i].file + " links to " +
                 b.dangling[i].target + ", which is not there";
    if (!b.dangling.empty()) files += "; running kestrix sync or kestrix bridge again repairs the bundle";
    if (!b.complete()) files += ")";
    if (b.current()) {
        files += ", current";
    } else {
        files += ", outdated (";
        for (std::size_t i = 0; i < b.outdated.size(); ++i) files += (i ? " " : "") + b.outdated[i];
        files += ")";
    }
    std::string plugin = b.pluginName.empty() ? std::string("?") : "\"" + b.pluginName + "\"";
    if (!b.category.empty()) plugin += " (" + b.category + ")";
    return b.name + "  id " + (b.uniqueId.empty() ? "?" : b.uniqueId) + "  plug-in " + plugin + "  source " +
           (b.source.empty() ? "?" : b.source) + "  version " + (b.version.empty() ? "?" : b.version) +
           "  settings " + (settings.empty() ? "defaults" : settings) + "  files " + files;
}

std::string statusJson(const std::vector<BundleState>& bundles) {
    std::string out = "[";
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        const BundleState& b = bundles[i];
        out += std::string(i ? ",\n " : "\n ") + "{\"name\": " + jsonText(b.name) +
               ", \"uniqueId\": " + jsonText(b.uniqueId) + ", \"pluginName\": " + jsonText(b.pluginName) +
               ", \"category\": " + jsonText(b.category) + ", \"bySync\": " + (b.bySync ? "true" : "false") +
               ", \"source\": " + jsonText(b.source) +
               ", \"version\": " + jsonText(b.version) + ", \"settings\": " + jsonList(b.changedSettings) +
               ", \"complete\": " + (b.complete() ? "true" : "false") + ", \"missing\": " + jsonList(b.missing) +
               ", \"dangling\": " + danglingJson(b.dangling) +
               ", \"current\": " + (b.current() ? "true" : "false") + ", \"outdated\": " + jsonList(b.outdated) +
               "}";
    }
    // An empty list gives "[]"; otherwise each object starts on its own line after a space, and
    // the closing bracket gets its own line.
    return out + (bundles.empty() ? "]\n" : "\n]\n");
}

}  // namespace cli
}  // namespace kx
