/*
 * Syncs a plug-in folder into a bundle folder in two stages. planSync walks the source for files
 * with the plug-in suffix, probes them on worker threads, reads the destination's bundles, and
 * names a bundle for each probed plug-in, reusing the bundle recorded for that source.
 * writePlanned turns one planned plug-in into a report row and calls writeBundle when its probe
 * succeeded. syncFolder runs both, adds rows for other files, sorts by source path and may then
 * prune bundles. syncTable and syncJson render the report.
 */
#include "FolderSync.h"

#include "BundleStatus.h"
#include "CliSystem.h"
#include "PluginProbe.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace kx {
namespace cli {
namespace {

// Lowers each byte with std::tolower. Names and suffixes are compared in this folded form, so
// "Synth.DLL" and "synth.dll" match.
std::string folded(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool hasPluginSuffix(const fs::path& path) {
    return folded(path.extension().u8string()) == pluginSuffix();
}

// Whether path lies inside folder (both absolute and normal).
bool isInside(const fs::path& path, const fs::path& folder) {
    // Walks both component lists together and compares whole components: folder /a/b holds /a/b/c
    // and /a/b itself, but not /a/bc.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// A folder name made fit for a bundle name.
std::string nameFit(const std::string& s) {
    // Control characters and the characters Windows forbids in file names become '_', and leading
    // dots are dropped, so ".my:fx" becomes "my_fx".
    std::string out;
    for (char c : s)
        out += (static_cast<unsigned char>(c) < 0x20 || std::string("<>:\"/\\|?*").find(c) != std::string::npos) ? '_'
                                                                                                               : c;
    while (!out.empty() && out[0] == '.') out.erase(0, 1);
    return out;
}

// The files to look at, sorted by path, and the other files (no plug-in
// suffix); false when the source cannot be read.
bool findFiles(const fs::path& source, const fs::path& dest, std::vector<std::string>* files,
               std::vector<std::string>* others) {
    // An error while starting or advancing the walk aborts the whole search, while a folder that
    // denies permission is skipped. An entry whose type cannot be read is treated as neither a
    // folder nor a file and is passed over.
    std::error_code ec;
    fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::error_code e;
        const fs::path p = it->path();
        if (it->is_directory(e)) {
            // The destination is compared in normal form and its contents are not walked, so when
            // it lies inside the source its bundles are not taken as plug-ins.
            if (p.lexically_normal() == dest) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(e)) continue;
        (hasPluginSuffix(p) ? files : others)->push_back(p.lexically_normal().u8string());
    }
    // Sorted paths make the probe order, and so the bundle names, the same on every run.
    std::sort(files->begin(), files->end());
    std::sort(others->begin(), others->end());
    return true;
}

struct Candidate {
    std::string path;
    ProbeResult probe;
    bool ignored = false;  // no library
};

// Probes the files, jobs at a time.
void probeAll(std::vector<Candidate>* candidates, const std::string& tarrow, int jobs, int timeoutMs,
              const SyncProgress& progress) {
    // Workers claim indices from the atomic counter, so each candidate is written by one thread
    // only and needs no lock. The mutex serializes only the progress callback, whose numbers
    // follow the order of claims, not of completions.
    std::atomic<std::size_t> next{0};
    std::mutex progressLock;
    auto work = [&]() {
        for (;;) {
            const std::size_t i = next++;
            if (i >= candidates->size()) return;
            Candidate& c = (*candidates)[i];
            if (progress) {
                std::lock_guard<std::mutex> hold(progressLock);
                progress(i + 1, candidates->size(), c.path);
            }
            // Files whose header shows no library are marked and never handed to a probe process.
            if (libraryKindOf(c.path) == LibraryKind::NotALibrary) {
                c.ignored = true;
                continue;
            }
            c.probe = probePlugin(tarrow, c.path, timeoutMs);
        }
    };
    // Jobs below 1 count as 1, and no more threads start than there are files. The calling thread
    // is one of them: with jobs 4 and 3 files, two extra threads start, and with no files nothing
    // runs.
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(jobs < 1 ? 1 : jobs),
                                                      candidates->size());
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (std::thread& w : workers) w.join();
}

std::string padded(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

const char* outcomeText(SyncOutcome outcome) {
    switch (outcome) {
    case SyncOutcome::Bridged: return "bridged";
    case SyncOutcome::Updated: return "updated";
    case SyncOutcome::Unchanged: return "unchanged";
    case SyncOutcome::Skipped: return "skipped";
    case SyncOutcome::Failed: return "failed";
    case SyncOutcome::Pruned: return "pruned";
    case SyncOutcome::Ignored: return "ignored";
    }
    return "?";
}

std::size_t SyncReport::count(SyncOutcome outcome) const {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [outcome](const SyncRow& r) { return r.outcome == outcome; }));
}

// For /Drums/Old/Synth.so with "synth" taken, this tries "Synth (Old)" and then "Synth
// (Drums-Old)", stopping at the root. When all of these are taken, it numbers the longest form:
// "Synth (Drums-Old) 2", then 3, and so on.
std::string uniqueBundleName(const std::string& pluginPath, const std::set<std::string>& taken) {
    const fs::path path = fs::u8path(pluginPath);
    const std::string stem = nameFit(path.stem().u8string());
    const std::string base = validBundleName(stem) ? stem : "plug-in";
    if (!taken.count(folded(base))) return base;
    // The parent folders, nearest first.
    std::string parents;
    std::string last = base;
    for (fs::path p = path.parent_path(); !p.empty() && p != p.root_path() && p.has_filename();
         p = p.parent_path()) {
        const std::string folder = nameFit(p.filename().u8string());
        // A parent folder that nameFit reduces to nothing, such as "...", adds nothing and is
        // skipped.
        if (folder.empty()) continue;
        parents = parents.empty() ? folder : folder + "-" + parents;
        last = base + " (" + parents + ")";
        if (!taken.count(folded(last))) return last;
    }
    for (int n = 2;; ++n) {
        const std::string numbered = last + " " + std::to_string(n);
        if (!taken.count(folded(numbered))) return numbered;
    }
}

bool planSync(const SyncOptions& options, const RuntimeFiles& runtime, const SyncProgress& progress, SyncPlan* plan,
              std::string* reason) {
    const fs::path source = fs::u8path(options.source);
    const fs::path dest = fs::u8path(options.dest);
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        *reason = "cannot read the folder " + options.source;
        return false;
    }
    std::vector<std::string> files;
    if (!findFiles(source, dest, &files, &plan->others)) {
        *reason = "cannot read the folder " + options.source;
        return false;
    }
    // Whether the folder could be made is judged by the check that follows, not by ec.
    fs::create_directories(dest, ec);
    if (!fs::is_directory(dest, ec)) {
        *reason = "cannot make the folder " + options.dest;
        return false;
    }

    // What the destination holds: every name is taken; a bundle's source
    // keeps its bundle.
    std::vector<BundleState>& bundles = plan->bundles;
    if (!readBundles(options.dest, runtime, &bundles)) {
        *reason = "cannot read the folder " + options.dest;
        return false;
    }
    std::set<std::string> taken;
    // Every entry of the destination blocks its name, folded, whether or not it is a bundle.
    for (fs::directory_iterator it(dest, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        taken.insert(folded(it->path().filename().u8string()));
    // Several bundles of one source: the first one sync made, else the first by name.
    std::map<std::string, const BundleState*> bundleOfSource;
    // The first pass keeps the first bundle readBundles lists for each source. The second
    // overrides it with the first bundle sync made, so a bundle made by sync wins over one made by
    // bridge.
    for (const BundleState& b : bundles)
        if (!b.source.empty() && !bundleOfSource.count(b.source)) bundleOfSource[b.source] = &b;
    std::set<std::string> madeBySync;
    for (const BundleState& b : bundles)
        if (b.bySync && !b.source.empty() && madeBySync.insert(b.source).second) bundleOfSource[b.source] = &b;

    std::vector<Candidate> candidates(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) candidates[i].path = files[i];
    // All probing finishes before any name is chosen, so the names do not depend on thread timing.
    probeAll(&candidates, runtime.tarrow, options.jobs, options.probeTimeoutMs, progress);

    for (const Candidate& c : candidates) {
        PlannedPlugin p;
        p.source = c.path;
        p.ignored = c.ignored;
        p.probe = c.probe;
        if (!c.ignored && c.probe.ok) {
            auto known = bundleOfSource.find(c.path);
            // A bundle that "kestrix bridge" made stays the user's: sync keeps it
            // current and never takes it over (so prune never removes it).
            if (known != bundleOfSource.end()) {
                p.bundle = known->second->name;
                p.bySync = known->second->bySync;
                p.bundleExists = true;
                // A bundle counts as current here only when nothing is missing, dangling or
                // outdated.
                p.bundleCurrent = known->second->complete() && known->second->current();
            } else {
                // The new name is taken at once, so a later source in path order cannot get it
                // too.
                p.bundle = uniqueBundleName(c.path, taken);
                taken.insert(folded(p.bundle));
            }
        }
        // Every candidate gets an entry; ignored files and failed probes keep an empty bundle
        // name.
        plan->plugins.push_back(p);
    }
    return true;
}

SyncRow writePlanned(const SyncOptions& options, const RuntimeFiles& runtime, const PlannedPlugin& plugin) {
    SyncRow row;
    row.source = plugin.source;
    // Ignored files are settled before the probe is looked at, and a failed probe becomes Skipped
    // with the probe's reason, so only probed plug-ins reach writeBundle.
    if (plugin.ignored) {
        row.outcome = SyncOutcome::Ignored;
        row.reason = "is not a plug-in library";
        return row;
    }
    if (!plugin.probe.ok) {
        row.outcome = SyncOutcome::Skipped;
        row.reason = plugin.probe.reason;
        return row;
    }
    row.uniqueId = plugin.probe.uniqueId;
    row.category = plugin.probe.category;
    row.pluginName = plugin.probe.name;
    row.bundle = plugin.bundle;
    BundleRequest request;
    request.pluginPath = plugin.source;
    request.folder = options.dest;
    request.name = plugin.bundle;
    request.uniqueId = plugin.probe.uniqueId;
    request.category = plugin.probe.category;
    request.pluginName = plugin.probe.name;
    // A bundle that bridge made keeps bySync false, so its header never claims sync made it. New
    // bundles carry the default, true.
    request.bySync = plugin.bySync;
    BundleOutcome outcome = BundleOutcome::Made;
    std::string why;
    if (!writeBundle(request, runtime, &outcome, &why)) {
        row.outcome = SyncOutcome::Failed;
        row.reason = why;
    } else {
        // Made maps to Bridged, Updated to Updated, and any other outcome to Unchanged.
        row.outcome = outcome == BundleOutcome::Made      ? SyncOutcome::Bridged
                      : outcome == BundleOutcome::Updated ? SyncOutcome::Updated
                                                          : SyncOutcome::Unchanged;
    }
    return row;
}

bool syncFolder(const SyncOptions& options, const RuntimeFiles& runtime, const SyncProgress& progress,
                SyncReport* report, std::string* reason) {
    SyncPlan plan;
    if (!planSync(options, runtime, progress, &plan, reason)) return false;
    for (const PlannedPlugin& p : plan.plugins) report->rows.push_back(writePlanned(options, runtime, p));

    // Files without the plug-in suffix are only counted, as ignored.
    for (const std::string& other : plan.others) {
        SyncRow row;
        row.source = other;
        row.outcome = SyncOutcome::Ignored;
        row.reason = "is not a plug-in file";
        report->rows.push_back(row);
    }
    // Plug-in rows and other-file rows are merged by source path. Pruned rows are appended after
    // the sort, so they come last.
    std::stable_sort(report->rows.begin(), report->rows.end(),
                     [](const SyncRow& a, const SyncRow& b) { return a.source < b.source; });

    if (options.prune) {
        const fs::path source = fs::u8path(options.source);
        const fs::path dest = fs::u8path(options.dest);
        for (const BundleState& b : plan.bundles) {
            // Only bundles that sync made and that record a source qualify; bundles made by bridge
            // are never removed.
            if (!b.bySync || b.source.empty()) continue;
            const fs::path from = fs::u8path(b.source);
            std::error_code e;
            // The source must lie under the source folder and be surely gone: an error while
            // checking whether it exists keeps the bundle.
            if (!isInside(from.lexically_normal(), source) || fs::exists(from, e) || e) continue;
            const fs::path folder = dest / fs::u8path(b.name);
            // The folder must still look like a bundle before remove_all touches it.
            if (!isBundleFolder(folder.u8string())) continue;
            SyncRow row;
            row.source = b.source;
            row.bundle = b.name;
            row.pluginName = b.pluginName;
            fs::remove_all(folder, e);
            // An error from remove_all turns the row into Failed instead of Pruned.
            row.outcome = e ? SyncOutcome::Failed : SyncOutcome::Pruned;
            row.reason = e ? "cannot remove the bundle of a source that is gone" : "its source is gone";
            report->rows.push_back(row);
        }
    }
    return true;
}

std::string syncTable(const SyncReport& report) {
    std::vector<std::vector<std::string>> table;
    table.push_back({"outcome", "bundle", "id", "plug-in", "category", "source", "reason"});
    for (const SyncRow& r : report.rows) {
        if (r.outcome == SyncOutcome::Ignored) continue;
        // A unique id of 0 is read as not probed, so the id and category show as "-".
        const bool probed = r.uniqueId != 0;
        table.push_back({outcomeText(r.outcome), r.bundle.empty() ? "-" : r.bundle,
                         probed ? uniqueIdText(r.uniqueId) : "-", r.pluginName.empty() ? "-" : r.pluginName,
                         probed ? categoryText(r.category) : "-",
                         r.source, r.reason});
    }
    // Each column is as wide as its widest cell, header included. The last column is not padded
    // and trailing spaces are trimmed, so an empty reason leaves no tail.
    std::vector<std::size_t> width(table[0].size(), 0);
    for (const auto& row : table)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string out;
    for (const auto& row : table) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? padded(row[i], width[i]) + "  " : row[i];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    // Plug-ins are all rows except ignored files and pruned bundles: with 6 rows, 2 ignored and 1
    // pruned, the line starts "3 plug-ins".
    const std::size_t plugins = report.rows.size() - report.count(SyncOutcome::Ignored) -
                                report.count(SyncOutcome::Pruned);
    out += std::to_string(plugins) + " plug-ins: " + std::to_string(report.count(SyncOutcome::Bridged)) +
           " bridged, " + std::to_string(report.count(SyncOutcome::Updated)) + " updated, " +
           std::to_string(report.count(SyncOutcome::Unchanged)) + " unchanged, " +
           std::to_string(report.count(SyncOutcome::Skipped)) + " skipped, " +
           std::to_string(report.count(SyncOutcome::Failed)) + " failed; " +
           std::to_string(report.count(SyncOutcome::Pruned)) + " pruned; " +
           std::to_string(report.count(SyncOutcome::Ignored)) + " other files ignored\n";
    return out;
}

std::string syncJson(const SyncOptions& options, const SyncReport& report) {
    std::string out = "{\"source\": " + jsonText(options.source) + ", \"dest\": " + jsonText(options.dest) +
                      ",\n \"plugins\": [";
    for (std::size_t i = 0; i < report.rows.size(); ++i) {
        const SyncRow& r = report.rows[i];
        // Unlike the table, the JSON lists every row, ignored files included, with empty strings
        // where the table shows "-".
        const bool probed = r.uniqueId != 0;
        out += std::string(i ? ",\n  " : "\n  ") + "{\"source\": " + jsonText(r.source) +
               ", \"outcome\": " + jsonText(outcomeText(r.outcome)) + ", \"bundle\": " + jsonText(r.bundle) +
               ", \"uniqueId\": " + jsonText(probed ? uniqueIdText(r.uniqueId) : std::string()) +
               ", \"pluginName\": " + jsonText(r.pluginName) +
               ", \"category\": " + jsonText(probed ? categoryText(r.category) : std::string()) +
               ", \"reason\": " + jsonText(r.reason) + "}";
    }
    // An empty list closes as "[]" on the same line.
    out += report.rows.empty() ? "],\n" : "\n ],\n";
    out += " \"totals\": {";
    // The totals list all seven outcomes in enum order, zeros included.
    const SyncOutcome all[] = {SyncOutcome::Bridged, SyncOutcome::Updated, SyncOutcome::Unchanged,
                               SyncOutcome::Skipped, SyncOutcome::Failed,  SyncOutcome::Pruned,
                               SyncOutcome::Ignored};
    for (std::size_t i = 0; i < sizeof(all) / sizeof(all[0]); ++i)
        out += std::string(i ? ", " : "") + jsonText(outcomeText(all[i])) + ": " +
               std::to_string(report.count(all[i]));
    return out + "}}\n";
}

}  // namespace cli
}  // namespace kx
