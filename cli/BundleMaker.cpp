/*
 * Builds and updates bundle folders and holds the settings-file text logic they share. writeBundle
 * is the entry point. For a new bundle it assembles everything in a hidden sibling folder and
 * renames that folder into place. For an existing bundle it compares each file with what it would
 * get, through sameFileContent, isCurrent and settingsMeaning, and rewrites only the files that
 * differ, through replaceFile or replaceText. settingsText merges the user's old lines with the
 * --set values into a freshly listed file, which withSystemLineEnds converts before every write.
 * RuntimeFiles::findIn must fill the runtime paths before writeBundle uses them.
 */
#include "BundleMaker.h"

#include "CliSystem.h"
#include "LinkNames.h"
#include "PluginProbe.h"
#include "SettingsFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace kx {
namespace cli {
namespace {

fs::path pathOf(const std::string& utf8) { return fs::u8path(utf8); }

// Reads in binary mode so CR LF pairs arrive unchanged; linesOf strips the CR later.
bool readWhole(const fs::path& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

// The stream state checked after close() reflects a failed open, a failed write and a failed close
// alike, so any of them returns false.
bool writeWhole(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// The key a settings line sets, or empty: the longest listed key that
// begins the line (a comment line sets nothing).
std::string keyOfLine(const std::string& line, const std::vector<SettingsKeyInfo>& keys) {
    // With keys "A" and "AB", the line "AB = 1" yields "AB", because the longer match replaces the
    // shorter one; a line that no key begins yields an empty string.
    std::string best;
    for (const SettingsKeyInfo& k : keys)
        if (line.compare(0, k.key.size(), k.key) == 0 && k.key.size() > best.size()) best = k.key;
    return best;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the CR of a CR LF end so that files written on Windows split into the same lines
        // and match keys the same way as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Copies a file, or links to it, at the path through a temporary file beside
// it, so that the path holds either the old or the new file (rename replaces
// a link itself, never what it points at).
bool replaceFile(const fs::path& from, const fs::path& to, bool link, std::string* reason) {
    std::error_code ec;
    // The temporary sits in the target's own folder, so the rename stays within one file system.
    // Its leading dot also makes readBundles skip it.
    const fs::path temporary = to.parent_path() / (".kestrix-new-" + to.filename().u8string());
    fs::remove(temporary, ec);  // a leftover, which may be a link: never written through
    ec.clear();
    if (link) fs::create_symlink(from, temporary, ec);
    else fs::copy_file(from, temporary, ec);
    // The rename runs only when the copy or link succeeded. On any error the temporary is removed
    // and the target keeps what it held before.
    if (!ec) fs::rename(temporary, to, ec);
    if (ec) {
        fs::remove(temporary, ec);
        *reason = "cannot write " + to.u8string();
        return false;
    }
    return true;
}

bool replaceText(const std::string& text, const fs::path& to, std::string* reason) {
    std::error_code ec;
    const fs::path temporary = to.parent_path() / (".kestrix-new-" + to.filename().u8string());
    fs::remove(temporary, ec);
    ec.clear();
    // A failed write has no error_code of its own, so io_error is set to reach the same cleanup as
    // a failed rename.
    if (writeWhole(temporary, text)) fs::rename(temporary, to, ec);
    else ec = std::make_error_code(std::errc::io_error);
    if (ec) {
        fs::remove(temporary, ec);
        *reason = "cannot write " + to.u8string();
        return false;
    }
    return true;
}

// What a settings file says: its header records, the active line of each key
// (the last one) and its other lines. Two files that say the same are both
// current; where the lines stand and the comments do not count, so that a
// line the user added by hand does not make a rewrite.
std::string settingsMeaning(const std::string& text) {
    const std::vector<SettingsKeyInfo> keys = settingsKeys();
    std::map<std::string, std::string> active;
    std::string header, other;
    for (const std::string& line : linesOf(text)) {
        // Header records are collected before the comment check below, because they too begin with
        // "#"; every other comment line is dropped.
        if (line.compare(0, 10, "# kestrix-") == 0) header += line + "\n";
        if (line.empty() || line[0] == '#') continue;
        const std::string key = keyOfLine(line, keys);
        if (key.empty()) other += line + "\n";
        else active[key] = line;
    }
    // The active lines come out in the map's key order, which is why moving a line does not change
    // the meaning. The empty lines between the three parts keep a line in one part from matching
    // the same text in another.
    std::string meaning = header + "\n";
    for (const auto& a : active) meaning += a.second + "\n";
    return meaning + "\n" + other;
}

// Whether the file at path is what the bundle would get from `from`: a link
// to it, or a file of its own with its bytes.
bool isCurrent(const std::string& from, const fs::path& path, bool link) {
    std::error_code ec;
    // A link counts only when its stored target equals from as written, so a link that reaches the
    // same file by another spelling is replaced. A copy counts only when it is not a link and has
    // from's bytes.
    if (link) return fs::is_symlink(path, ec) && fs::read_symlink(path, ec) == pathOf(from) && !ec;
    return !fs::is_symlink(path, ec) && sameFileContent(from, path.u8string());
}

}  // namespace

std::string withSystemLineEnds(const std::string& text) {
    const std::string end = textLineEnd();
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The CR of a CR LF pair is skipped and its LF becomes the system end, so "a\r\nb\n" and
        // "a\nb\n" give the same output; a lone CR is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') out += end;
        else out += text[i];
    }
    return out;
}

// Needs installed, which findIn sets, so this must be called after findIn.
void RuntimeFiles::chooseLinks(bool copiesAsked) { link = installed && bundlesLinkRuntime() && !copiesAsked; }

bool RuntimeFiles::findIn(const std::string& folder, std::string* missing) {
    const fs::path base = pathOf(folder);
    proxy = (base / (std::string("Shim64") + pluginSuffix())).u8string();
    engine = (base / kEngineFileName).u8string();
    tarrow = (base / kTarrowFileName).u8string();
    // Checks proxy, engine and tarrow in that order and reports only the first that is not a
    // regular file; on that failure installed is left as it was.
    for (const std::string* p : {&proxy, &engine, &tarrow}) {
        std::error_code ec;
        if (!fs::is_regular_file(pathOf(*p), ec)) {
            *missing = *p;
            return false;
        }
    }
    std::error_code ec;
    installed = fs::exists(base / kInstalledMarker, ec);
    return true;
}

bool parseSetting(const std::string& text, std::string* key, std::int32_t* value, std::string* reason) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
        *reason = "--set " + text + ": write KEY=VALUE";
        return false;
    }
    *key = text.substr(0, eq);
    const std::string number = text.substr(eq + 1);
    for (const SettingsKeyInfo& k : settingsKeys()) {
        if (k.key != *key) continue;
        // At most four digits keeps stoi in range and rejects signs, blanks and empty values. For
        // example, "KEY=0042" gives 42, while "KEY=-1", "KEY=12345" and a value above maxValue
        // give the range message.
        bool digits = !number.empty() && number.size() <= 4;
        for (char c : number) digits = digits && c >= '0' && c <= '9';
        const std::int32_t v = digits ? std::stoi(number) : -1;
        if (!digits || v > k.maxValue) {
            *reason = "--set " + text + ": " + *key + " takes a value from 0 to " + std::to_string(k.maxValue);
            return false;
        }
        *value = v;
        return true;
    }
    *reason = "--set " + text + ": " + *key + " is no setting (kestrix --help lists them)";
    return false;
}

std::string settingsText(const BundleRequest& r, const std::string& oldText) {
    const std::vector<SettingsKeyInfo> keys = settingsKeys();
    std::map<std::string, std::string> active;  // the user's line of each key
    std::vector<std::string> other;              // the user's other lines
    for (const std::string& line : linesOf(oldText)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string key = keyOfLine(line, keys);
        if (key.empty()) other.push_back(line);
        else active[key] = line;
    }
    // A --set value replaces the user's line for its key, written through settingsLine, so the
    // user's own spelling of that line is not kept.
    for (const auto& s : r.set) active[s.first] = settingsLine(s.first, s.second);

    std::ostringstream out;
    out << "# Settings of the bridged plug-in \"" << r.name << "\", read by the bridge when a host loads it.\n"
        << "# A line \"KEY = VALUE\" sets a key; lines that begin with \"#\" are not read.\n"
        << "# \"kestrix bridge\" and \"kestrix sync\" rewrite this file when they update the bundle and keep the set lines.\n"
        << kSourceTag << r.pluginPath << "\n"
        << kUniqueIdTag << r.uniqueId << " " << uniqueIdText(r.uniqueId) << "\n"
        << kVersionTag << kVersionText << "\n"
        << kNameTag << r.pluginName << "\n"
        << kCategoryTag << r.category << " " << categoryText(r.category) << "\n";
    if (r.bySync) out << kMadeByTag << kMadeBySync << "\n";
    // Keys come out in the table's order whatever the old file's order was. A key with no active
    // line is written commented out with its default, so a rewrite never activates a default.
    for (const SettingsKeyInfo& k : keys) {
        out << "\n# " << k.comment << " (default " << k.defaultValue << ")\n";
        auto it = active.find(k.key);
        if (it != active.end()) out << it->second << "\n";
        else out << "#" << settingsLine(k.key, k.defaultValue) << "\n";
    }
    // Lines that no key begins are carried over at the end; the old comments and header lines are
    // not, since the header is written afresh above.
    if (!other.empty()) {
        out << "\n# Other lines kept from the earlier file\n";
        for (const std::string& line : other) out << line << "\n";
    }
    return out.str();
}

bool validBundleName(const std::string& name) {
    // The leading-dot rule also keeps a bundle name apart from the ".kestrix-new-" names used
    // while writing, and from the hidden entries readBundles skips.
    if (name.empty() || name == "." || name == ".." || name[0] == '.') return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::string("<>:\"/\\|?*").find(c) != std::string::npos)
            return false;
    return true;
}

bool isBundleFolder(const std::string& path) {
    std::error_code ec;
    const fs::path p = pathOf(path);
    // is_symlink looks at the link itself, so an engine link that points nowhere still marks the
    // folder as a bundle that writeBundle can repair.
    return fs::is_directory(p, ec) &&
           (fs::is_regular_file(p / kBundleSettingsFileName, ec) || fs::is_regular_file(p / kEngineFileName, ec) ||
            fs::is_symlink(p / kEngineFileName, ec));
}

bool writeBundle(const BundleRequest& r, const RuntimeFiles& runtime, BundleOutcome* outcome, std::string* reason) {
    std::error_code ec;
    const fs::path folder = pathOf(r.folder);
    const fs::path bundle = folder / pathOf(r.name);
    const std::string proxyName = r.name + pluginSuffix();
    // An existing path that does not look like a bundle is refused rather than overwritten.
    if (fs::exists(bundle, ec)) {
        if (!isBundleFolder(bundle.u8string())) {
            *reason = bundle.u8string() + " exists and is no Kestrix bundle";
            return false;
        }
        std::string oldText;
        const bool hadSettings = readWhole(bundle / kBundleSettingsFileName, &oldText);
        const std::string newText = withSystemLineEnds(settingsText(r, oldText));
        // The plug-in and the runtime files first, the settings that name
        // them last: a bundle whose update failed halfway still loads. A
        // file that is current stays as it is. The plug-in's copy may be
        // anything with its bytes (a user's link to it too).
        bool changed = false;
        // The plug-in copy is compared by content alone, not through isCurrent, so a user's link
        // to a file with the same bytes is kept.
        if (!sameFileContent(r.pluginPath, (bundle / kBundlePluginFileName).u8string())) {
            if (!replaceFile(pathOf(r.pluginPath), bundle / kBundlePluginFileName, false, reason)) return false;
            changed = true;
        }
        // Engine and tarrow are expected as links only when runtime.link holds; the proxy is
        // always compared as a file of its own.
        const struct {
            const std::string& from;
            fs::path to;
            bool link;
        } files[] = {
            {runtime.engine, bundle / kEngineFileName, runtime.link},
            {runtime.tarrow, bundle / kTarrowFileName, runtime.link},
            {runtime.proxy, bundle / pathOf(proxyName), false},
        };
        for (const auto& f : files) {
            if (isCurrent(f.from, f.to, f.link)) continue;
            if (!replaceFile(pathOf(f.from), f.to, f.link, reason)) return false;
            changed = true;
        }
        // A missing settings file is always written; an existing one is rewritten only when its
        // meaning differs, so comments, line order or line ends alone never cause a rewrite.
        if (!hadSettings || settingsMeaning(oldText) != settingsMeaning(newText)) {
            if (!replaceText(newText, bundle / kBundleSettingsFileName, reason)) return false;
            changed = true;
        }
        *outcome = changed ? BundleOutcome::Updated : BundleOutcome::Unchanged;
        return true;
    }

    fs::create_directories(folder, ec);
    // The new bundle is built under a hidden name and renamed as a whole, so a failure leaves
    // nothing under the real name. A leftover from an earlier failed run is removed first.
    const fs::path making = folder / pathOf(".kestrix-new-" + r.name);
    fs::remove_all(making, ec);
    bool ok = fs::create_directory(making, ec);
    ok = ok && fs::copy_file(pathOf(runtime.proxy), making / pathOf(proxyName), ec);
    // Each step runs only while ok holds. create_symlink and copy_file both report through ec,
    // which the loop turns into ok.
    for (const auto& f : {std::make_pair(&runtime.engine, kEngineFileName),
                          std::make_pair(&runtime.tarrow, kTarrowFileName)}) {
        if (!ok) break;
        if (runtime.link) fs::create_symlink(pathOf(*f.first), making / f.second, ec);
        else fs::copy_file(pathOf(*f.first), making / f.second, ec);
        ok = !ec;
    }
    ok = ok && fs::copy_file(pathOf(r.pluginPath), making / kBundlePluginFileName, ec);
    ok = ok && writeWhole(making / kBundleSettingsFileName, withSystemLineEnds(settingsText(r, std::string())));
    if (ok) {
        fs::rename(making, bundle, ec);
        ok = !ec;
    }
    if (!ok) {
        std::error_code ignored;
        fs::remove_all(making, ignored);
        *reason = "cannot make " + bundle.u8string() + (ec ? ": " + ec.message() : std::string());
        return false;
    }
    *outcome = BundleOutcome::Made;
    return true;
}

}  // namespace cli
}  // namespace kx
