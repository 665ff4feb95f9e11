// The kestrix command end to end, as a user runs it: from an installation
// folder (kestrix beside the proxy, the engine and the tarrow), on the
// project's 32-bit test plug-ins; the bundles it makes are loaded by a host in
// this process.
#include "Bundle.h"
#include "TestHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

using namespace kxtest;
using namespace kxhost;
using namespace vst;
namespace fs = std::filesystem;

namespace {

const int kCommandTimeoutMs = 120000;

struct Result {
    int code;
    std::string output;
};

// kestrix and the runtime files in a folder of their own, as a build leaves
// them, or, marked, as the package installs them.
class Installation {
public:
    explicit Installation(bool marked = false) {
        ok_ = !peerBinDir().empty() && copyFile(ownProgram("kestrix"), program()) &&
              copyFile(binDir() + pluginFile("Shim64"), dir_.file(pluginFile("Shim64"))) &&
              copyFile(binDir() + "Z4_controller.bin", dir_.file("Z4_controller.bin")) &&
              copyFile(peerBinDir() + "Z4_core.exe", dir_.file("Z4_core.exe")) &&
              (!marked || dir_.write("kestrix-installed", "installed\n"));
        if (ok_) fs::permissions(fs::u8path(program()), fs::perms::owner_exec, fs::perm_options::add);
        if (ok_) fs::permissions(fs::u8path(dir_.file("Z4_core.exe")), fs::perms::owner_exec, fs::perm_options::add);
    }
    bool ok() const { return ok_; }
    std::string program() const { return dir_.file(programFile("kestrix")); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // A file's path as kestrix finds it (the real path of its own folder).
    std::string realFile(const std::string& name) const {
        std::error_code ec;
        const fs::path p = fs::canonical(fs::u8path(dir_.file(name)), ec);
        return ec ? dir_.file(name) : p.u8string();
    }
    Result run(std::vector<std::string> args) const {
        args.insert(args.begin(), program());
        Result r;
        r.code = runProcessCapturing(args, kCommandTimeoutMs, &r.output);
        // Windows programs write their text lines with CR LF.
        std::string lines;
        for (std::size_t i = 0; i < r.output.size(); ++i)
            if (!(r.output[i] == '\r' && i + 1 < r.output.size() && r.output[i + 1] == '\n')) lines += r.output[i];
        r.output = lines;
        return r;
    }

private:
    TempFolder dir_;
    bool ok_ = false;
};

std::string join(const std::string& folder, const std::string& name) {
    return (fs::u8path(folder) / fs::u8path(name)).u8string();
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::u8path(folder), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readText(const std::string& path) {
    const std::vector<unsigned char> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Whether the text has the line (ended by LF or CR LF).
bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : [&] {
             std::vector<std::string> lines;
             std::size_t start = 0;
             for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
                 lines.push_back(text.substr(start, nl - start - (nl > start && text[nl - 1] == '\r' ? 1 : 0)));
             return lines;
         }())
        if (l == line) return true;
    return false;
}

std::string bridgedLine(const std::string& verb, const std::string& bundle, const std::string& name,
                        const std::string& category, const std::string& id, const std::string& plugin) {
    return verb + " " + bundle + " (\"" + name + "\", " + category + ", unique ID " + id + ") from " + plugin + "\n";
}

// Every file under a folder with its bytes and its modification time, to
// tell that a run wrote nothing.
struct FileState {
    std::vector<unsigned char> bytes;
    fs::file_time_type written;
    bool operator==(const FileState& o) const { return bytes == o.bytes && written == o.written; }
};
std::map<std::string, FileState> snapshot(const std::string& folder) {
    std::map<std::string, FileState> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fs::u8path(folder), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            files[it->path().u8string()] = FileState{readBytes(it->path().u8string()), it->last_write_time()};
    return files;
}

// A path as a JSON string.
std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += (c == '\\' || c == '"') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

std::string normal(const std::string& path) { return fs::absolute(fs::u8path(path)).lexically_normal().u8string(); }

bool windowsTree() { return pluginFile("x") == "x.dll"; }

// kx_needs_absent's line: the library it needs as the system names it, and
// what to install where the system says.
std::string missingLibraryReason() {
    std::string advice = " (install the 32-bit package that provides it)";
    std::error_code ec;
    if (windowsTree())
        advice = " beside it or in the system";
    else if (fs::exists("/etc/debian_version", ec))
        advice = " (install the 32-bit package that provides it: on Debian/Ubuntu, that package's name with :i386)";
    return "cannot be loaded: it needs " + libraryFile("kx_absent") + ", which is not found" + advice;
}

// kx_fault's "load:crash" is a segmentation fault; the Windows tarrow ends
// with the code of the exception.
std::string crashReason() {
    return windowsTree() ? "crashes while loading (exception 0xC0000005)" : "crashes while loading (signal SIGSEGV)";
}

}  // namespace

class Kestrix : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(install.ok()); }
    Installation install;
    TempFolder out;
    MessageCapture messages;
};

// A bridged bundle holds the five files and loads in a host as the plug-in,
// with its own unique ID; a second bundle of another plug-in keeps its own,
// and one made with --set REPORT_BRIDGE_UNIQUE_ID=1 shows "SWZ4".
TEST_F(Kestrix, BridgesPluginsThatAHostLoadsUnderTheirOwnIds) {
    const std::string effect = peerBinDir() + pluginFile("kx_effect");
    const std::string instrument = peerBinDir() + pluginFile("kx_instrument");
    Result r = install.run({"bridge", effect, "--to", out.path()});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, bridgedLine("bridged", join(out.path(), "kx_effect"), "kx_effect", "Effect", "KxEf", effect));
    r = install.run({"bridge", instrument, "--to", out.path(), "--name", "Old Synth"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, bridgedLine("bridged", join(out.path(), "Old Synth"), "kx_instrument", "Synth", "KxIn",
                                    instrument));
    r = install.run({"bridge", effect, "--to", out.path(), "--name", "fx-swz4", "--set", "REPORT_BRIDGE_UNIQUE_ID=1"});
    EXPECT_EQ(r.code, 0) << r.output;

    EXPECT_EQ(entriesOf(out.path()), (std::vector<std::string>{"Old Synth", "fx-swz4", "kx_effect"}));
    EXPECT_EQ(entriesOf(join(out.path(), "kx_effect")),
              (std::vector<std::string>{"Z4.Kestrix", "Z4_controller.bin", "Z4_core.exe", "Z4_x64.dat",
                                        pluginFile("kx_effect")}));
    EXPECT_EQ(readBytes(join(join(out.path(), "kx_effect"), "Z4_x64.dat")), readBytes(effect));

    {
        TestHost first, second, third;
        std::string error;
        ASSERT_TRUE(first.load(join(join(out.path(), "kx_effect"), pluginFile("kx_effect")), &error)) << error;
        ASSERT_TRUE(second.load(join(join(out.path(), "Old Synth"), pluginFile("Old Synth")), &error)) << error;
        ASSERT_TRUE(third.load(join(join(out.path(), "fx-swz4"), pluginFile("fx-swz4")), &error)) << error;
        EXPECT_EQ(first.effect()->uniqueID, fourCC('K', 'x', 'E', 'f'));
        EXPECT_EQ(second.effect()->uniqueID, fourCC('K', 'x', 'I', 'n'));
        EXPECT_EQ(third.effect()->uniqueID, fourCC('S', 'W', 'Z', '4'));
        EXPECT_EQ(second.effect()->numInputs, 0);
    }
    EXPECT_TRUE(messages.messages().empty());
}

// A plug-in that loads a library from its own folder (kx_companion) is
// bridged from the folder it lies in, and its bundle loads it there, where it
// finds that library. Once the source is gone the bundle loads its copy,
// beside which the plug-in finds nothing: the host is told.
TEST_F(Kestrix, ABundleLoadsItsSourceWhileItIsThereAndItsCopyOnceItIsGone) {
    PluginRecords records;
    CompanionFolder source;
    ASSERT_TRUE(source.ok());
    const std::string bundles = join(out.path(), "bundles");
    const Result r = install.run({"bridge", source.plugin(), "--to", bundles});
    EXPECT_EQ(r.code, 0) << r.output;
    const std::string bundle = join(bundles, "kx_companion");
    EXPECT_EQ(r.output, bridgedLine("bridged", bundle, "kx_companion", "Effect", "KxCo", source.plugin()));
    const std::string proxy = join(bundle, pluginFile("kx_companion"));
    {
        TestHost host;
        std::string error;
        ASSERT_TRUE(host.load(proxy, &error)) << error;
        EXPECT_EQ(host.info().effectName, "[Kestrix]kx_companion");
        EXPECT_EQ(firstSamplesOfOnes(host), (std::vector<float>{0.25f, 0.25f}));
    }
    EXPECT_TRUE(records.has("kx_companion module " + source.plugin())) << testing::PrintToString(records.lines());
    EXPECT_TRUE(messages.messages().empty());

    ASSERT_TRUE(removeFile(source.plugin()));
    {
        HostConfig config;
        config.keepInvalidEffect = true;
        TestHost host(config);
        std::string error;
        ASSERT_TRUE(host.load(proxy, &error)) << error;
        EXPECT_EQ(host.effect()->magic, 0);
    }
    const std::string copy = join(bundle, "Z4_x64.dat");
    EXPECT_TRUE(records.has("kx_companion module " + copy)) << testing::PrintToString(records.lines());
    EXPECT_EQ(messages.messages(),
              (std::vector<MLLoggedMessage>{{"Kestrix", "Could not load the plugin. (" + copy + ")"}}));
}

// The settings file lists every key, behind "#", with its default; a --set key
// is active. Running bridge again updates the bundle and keeps what the user
// set by hand, and status reports it.
TEST_F(Kestrix, AnUpdateKeepsTheUsersSettings) {
    const std::string effect = peerBinDir() + pluginFile("kx_effect");
    ASSERT_EQ(install.run({"bridge", effect, "--to", out.path(), "--set", "PERFORMANCE_MODE=1"}).code, 0);
    const std::string bundle = join(out.path(), "kx_effect");
    const std::string settings = join(bundle, "Z4.Kestrix");
    std::string text = readText(settings);
    for (const char* line : {"#LEGACY_INTEGRATED_MODE = 1", "#USE_SEPARATED_GUI = 0", "#REPORT_BRIDGE_UNIQUE_ID = 0",
                             "#CRASH_DETECTION = 1", "#RUN_IN_SAME_TARROW_GROUP = 0", "#TARROW_PRIORITY = 0",
                             "PERFORMANCE_MODE = 1", "# kestrix-unique-id: 1266173286 KxEf",
                             "# kestrix-name: kx_effect", "# kestrix-category: 1 Effect"})
        EXPECT_TRUE(hasLine(text, line)) << line << " missing from\n" << text;
    EXPECT_TRUE(hasLine(text, "# kestrix-source: " + effect)) << text;

    // The user sets keys by hand, in the forms the bridge reads, and adds a note.
    ASSERT_TRUE(writeText(settings, text + "CRASH_DETECTION 0\nUSE_SEPARATED_GUI=1\nmy own note\n"));
    Result r = install.run({"bridge", effect, "--to", out.path(), "--set", "DIRTY_CLOSE=1"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, bridgedLine("updated", bundle, "kx_effect", "Effect", "KxEf", effect));
    EXPECT_FALSE(hasLine(readText(settings), "# kestrix-made-by: sync"));
    text = readText(settings);
    for (const char* line : {"PERFORMANCE_MODE = 1", "CRASH_DETECTION 0", "USE_SEPARATED_GUI=1", "DIRTY_CLOSE = 1",
                             "my own note", "#GUI_AUTOCLOSE = 1"})
        EXPECT_TRUE(hasLine(text, line)) << line << " missing from\n" << text;
    EXPECT_FALSE(hasLine(text, "#USE_SEPARATED_GUI = 0")) << text;

    // The same again finds every file current and writes none.
    const auto before = snapshot(bundle);
    r = install.run({"bridge", effect, "--to", out.path(), "--set", "DIRTY_CLOSE=1"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, bridgedLine("unchanged", bundle, "kx_effect", "Effect", "KxEf", effect));
    EXPECT_TRUE(snapshot(bundle) == before);

    r = install.run({"status", out.path()});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, "kx_effect  id KxEf  plug-in \"kx_effect\" (Effect)  source " + effect +
                            "  version Kestrix 1.75d3  settings USE_SEPARATED_GUI=1, PERFORMANCE_MODE = 1, "
                            "DIRTY_CLOSE = 1, CRASH_DETECTION 0  files complete, current\n");
}

// status tells a complete, current bundle from one that lacks a file or
// whose plug-in changed since; --json gives the same as data.
TEST_F(Kestrix, StatusTellsIncompleteAndOutdatedBundles) {
    const std::string effect = peerBinDir() + pluginFile("kx_effect");
    const std::string instrument = peerBinDir() + pluginFile("kx_instrument");
    ASSERT_EQ(install.run({"bridge", effect, "--to", out.path()}).code, 0);
    ASSERT_EQ(install.run({"bridge", instrument, "--to", out.path()}).code, 0);
    ASSERT_EQ(install.run({"bridge", effect, "--to", out.path(), "--name", "copy"}).code, 0);
    EXPECT_EQ(install.run({"status", out.path()}).code, 0);

    ASSERT_TRUE(removeFile(join(join(out.path(), "kx_instrument"), "Z4_core.exe")));
    ASSERT_TRUE(writeText(join(join(out.path(), "copy"), "Z4_x64.dat"), "changed"));
    const Result r = install.run({"status", out.path()});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.output,
              "copy  id KxEf  plug-in \"kx_effect\" (Effect)  source " + effect +
                  "  version Kestrix 1.75d3  settings defaults  files complete, outdated (Z4_x64.dat)\n"
                  "kx_effect  id KxEf  plug-in \"kx_effect\" (Effect)  source " + effect +
                  "  version Kestrix 1.75d3  settings defaults  files complete, current\n"
                  "kx_instrument  id KxIn  plug-in \"kx_instrument\" (Synth)  source " + instrument +
                  "  version Kestrix 1.75d3  settings defaults  files incomplete (missing Z4_core.exe), current\n");
    const Result json = install.run({"status", out.path(), "--json"});
    EXPECT_EQ(json.code, 4);
    EXPECT_NE(json.output.find("{\"name\": \"kx_instrument\", \"uniqueId\": \"KxIn\", \"pluginName\": "
                               "\"kx_instrument\", \"category\": \"Synth\", \"bySync\": false"),
              std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"complete\": false, \"missing\": [\"Z4_core.exe\"]"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"current\": false, \"outdated\": [\"Z4_x64.dat\"]"), std::string::npos) << json.output;
}

// What a bundle holds as its engine and tarrow, and as its proxy: "link"
// (to the installation's file), "copy" (a file of its own with its bytes),
// or "other".
std::string runtimeKinds(const std::string& bundle, const std::string& proxyName, const Installation& from) {
    std::string kinds;
    for (const std::string& f : {std::string("Z4_controller.bin"), std::string("Z4_core.exe"), pluginFile("Shim64")}) {
        const fs::path p = fs::u8path(join(bundle, f == pluginFile("Shim64") ? pluginFile(proxyName) : f));
        std::error_code ec;
        std::string kind = "other";
        if (fs::is_symlink(p, ec))
            kind = fs::read_symlink(p, ec) == fs::u8path(from.realFile(f)) ? "link" : "other";
        else if (readBytes(p.u8string()) == readBytes(from.file(f)))
            kind = "copy";
        kinds += (kinds.empty() ? "" : " ") + kind;
    }
    return kinds;
}

// An installed Kestrix (its runtime files marked) links a bundle's engine and
// tarrow to its own files where this system's programs link files (not on
// Windows: there every bundle holds copies), and --copy copies them; the
// proxy is always a file of the bundle's own. A run finds a bundle current
// that holds what it would make, turns copies into links, and links into
// copies with --copy or from a Kestrix that is not installed.
TEST_F(Kestrix, AnInstalledKestrixLinksTheEngineAndTheTarrowUnlessCopiesAreAsked) {
    const Installation installed(true);
    ASSERT_TRUE(installed.ok());
    const bool links = systemLinksFiles();
    const std::string effect = peerBinDir() + pluginFile("kx_effect");
    const std::string bundle = join(out.path(), "kx_effect");
    const std::string linked = links ? "link link copy" : "copy copy copy";
    struct Step {
        const Installation* by;
        std::vector<std::string> options;
        const char* verb;
        std::string kinds;  // of the bundle made from installed's files
    };
    const Step steps[] = {
        {&installed, {}, "bridged", linked},
        {&installed, {}, "unchanged", linked},
        {&installed, {"--copy"}, links ? "updated" : "unchanged", "copy copy copy"},
        {&installed, {"--copy"}, "unchanged", "copy copy copy"},
        {&installed, {}, links ? "updated" : "unchanged", linked},
        {&install, {}, links ? "updated" : "unchanged", "copy copy copy"},
        {&install, {"--copy"}, "unchanged", "copy copy copy"},
        {&installed, {}, links ? "updated" : "unchanged", linked},
    };
    for (std::size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        const Step& step = steps[i];
        std::vector<std::string> args = {"bridge", effect, "--to", out.path()};
        args.insert(args.end(), step.options.begin(), step.options.end());
        const Result r = step.by->run(args);
        EXPECT_EQ(r.code, 0) << "step " << i << ": " << r.output;
        EXPECT_EQ(r.output, bridgedLine(step.verb, bundle, "kx_effect", "Effect", "KxEf", effect)) << "step " << i;
        EXPECT_EQ(runtimeKinds(bundle, "kx_effect", installed), step.kinds) << "step " << i;
        EXPECT_EQ(entriesOf(bundle), (std::vector<std::string>{"Z4.Kestrix", "Z4_controller.bin", "Z4_core.exe",
                                                               "Z4_x64.dat", pluginFile("kx_effect")}))
            << "step " << i;
    }
    const Result status = installed.run({"status", out.path()});
    EXPECT_EQ(status.code, 0) << status.output;
    EXPECT_NE(status.output.find("  files complete, current\n"), std::string::npos) << status.output;
    EXPECT_TRUE(messages.messages().empty());
}

// Bundles whose engines link to one installed file share one loaded engine in
// a host (the system loads a file once per process): each still runs its own
// plug-in with its own settings, and renders bit for bit what the plug-in
// renders in a 32-bit host. The same holds for bundles of copies.
TEST_F(Kestrix, BundlesThatLinkToOneEngineRunTheirOwnPluginsSideBySide) {
    const Installation installed(true);
    ASSERT_TRUE(installed.ok());
    const std::string effect = peerBinDir() + pluginFile("kx_effect");
    const std::string instrument = peerBinDir() + pluginFile("kx_instrument");
    for (const char* copies : {"", "--copy"}) {
        SCOPED_TRACE(std::string("bundles made with \"") + copies + "\"");
        TempFolder bundles;
        std::vector<std::string> extra;
        if (*copies) extra.push_back(copies);
        auto bridge = [&](std::vector<std::string> args) {
            args.insert(args.end(), extra.begin(), extra.end());
            const Result r = installed.run(args);
            EXPECT_EQ(r.code, 0) << r.output;
        };
        bridge({"bridge", effect, "--to", bundles.path()});
        bridge({"bridge", instrument, "--to", bundles.path()});
        bridge({"bridge", effect, "--to", bundles.path(), "--name", "fx-swz4", "--set", "REPORT_BRIDGE_UNIQUE_ID=1"});
        if (systemLinksFiles() && !*copies) {
            ASSERT_EQ(runtimeKinds(join(bundles.path(), "kx_instrument"), "kx_instrument", installed),
                      "link link copy");
        }
        {
            TestHost first, second, third;
            std::string error;
            ASSERT_TRUE(first.load(join(join(bundles.path(), "kx_effect"), pluginFile("kx_effect")), &error)) << error;
            ASSERT_TRUE(second.load(join(join(bundles.path(), "kx_instrument"), pluginFile("kx_instrument")), &error))
                << error;
            ASSERT_TRUE(third.load(join(join(bundles.path(), "fx-swz4"), pluginFile("fx-swz4")), &error)) << error;
            EXPECT_EQ(first.effect()->uniqueID, fourCC('K', 'x', 'E', 'f'));
            EXPECT_EQ(second.effect()->uniqueID, fourCC('K', 'x', 'I', 'n'));
            EXPECT_EQ(second.effect()->numInputs, 0);
            EXPECT_EQ(third.effect()->uniqueID, fourCC('S', 'W', 'Z', '4'));
        }
        // Rendered by the 64-bit host through the bundle and by the 32-bit host
        // from the plug-in itself.
        for (const char* name : {"kx_effect", "kx_instrument"}) {
            const std::string bridged = bundles.file(std::string(name) + "-bridged.wav");
            const std::string direct = bundles.file(std::string(name) + "-direct.wav");
            const std::vector<std::string> render = {"--signal", "noise", "--seconds", "0.5"};
            std::vector<std::string> a = {ownProgram("kxhost"), "render",
                                          join(join(bundles.path(), name), pluginFile(name)), bridged};
            std::vector<std::string> b = {peerProgram("kxhost"), "render", peerBinDir() + pluginFile(name), direct};
            a.insert(a.end(), render.begin(), render.end());
            b.insert(b.end(), render.begin(), render.end());
            std::string output;
            ASSERT_EQ(runProcessCapturing(a, kCommandTimeoutMs, &output), 0) << name << ": " << output;
            ASSERT_EQ(runProcessCapturing(b, kCommandTimeoutMs, &output), 0) << name << ": " << output;
            const std::vector<unsigned char> direct_ = readBytes(direct);
            EXPECT_GT(direct_.size(), 44u) << name << ": the 32-bit host rendered nothing";
            EXPECT_TRUE(readBytes(bridged) == direct_) << name << ": the bridged rendering differs from the plug-in's";
        }
    }
    EXPECT_TRUE(messages.messages().empty());
}

// A bundle's link that points nowhere (the installation it links to is gone)
// makes it incomplete: status names the file and where it points, and says
// how to repair it, which a run of bridge does.
TEST_F(Kestrix, StatusNamesALinkThatPointsNowhere) {
    if (!systemLinksFiles()) GTEST_SKIP() << "bundles hold copies on this system (Windows): no bundle file is a link";
    const std::string effect = peerBinDir() + pluginFile("kx_effect");
    std::string engine, tarrow;
    {
        const Installation gone(true);
        ASSERT_TRUE(gone.ok());
        ASSERT_EQ(gone.run({"bridge", effect, "--to", out.path()}).code, 0);
        engine = gone.realFile("Z4_controller.bin");
        tarrow = gone.realFile("Z4_core.exe");
    }
    Result r = install.run({"status", out.path()});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.output, "kx_effect  id KxEf  plug-in \"kx_effect\" (Effect)  source " + effect +
                            "  version Kestrix 1.75d3  settings defaults  files incomplete (Z4_controller.bin links "
                            "to " + engine + ", which is not there; Z4_core.exe links to " + tarrow +
                            ", which is not there; running kestrix sync or kestrix bridge again repairs the "
                            "bundle), current\n");
    r = install.run({"status", out.path(), "--json"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.output.find("\"complete\": false, \"missing\": [], \"dangling\": [{\"file\": \"Z4_controller.bin\", "
                            "\"target\": " + jsonQuoted(engine) + "}, {\"file\": \"Z4_core.exe\", \"target\": " +
                            jsonQuoted(tarrow) + "}], \"current\": true"),
              std::string::npos)
        << r.output;

    r = install.run({"bridge", effect, "--to", out.path()});
    EXPECT_EQ(r.output, bridgedLine("updated", join(out.path(), "kx_effect"), "kx_effect", "Effect", "KxEf", effect));
    r = install.run({"status", out.path()});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("  files complete, current\n"), std::string::npos) << r.output;
}

// The settings file has the system's line ends (CR LF on Windows, LF
// elsewhere) and the bridge reads it: a bundle set to report the bridge's
// unique ID shows "SWZ4". The user's file with the other line ends is read
// as well and stays as it is until an update changes it, which writes the
// system's line ends.
TEST_F(Kestrix, TheSettingsFileHasTheSystemsLineEndsAndTheBridgeReadsIt) {
    const std::string effect = peerBinDir() + pluginFile("kx_effect");
    const std::string bundle = join(out.path(), "kx_effect");
    const std::string settings = join(bundle, "Z4.Kestrix");
    const std::string end = systemLineEnd();
    const std::string other = end == "\n" ? "\r\n" : "\n";
    // Whether every line of the text ends with the line end e.
    auto endsEveryLineWith = [](const std::string& text, const std::string& e) {
        std::size_t lines = 0;
        for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1), ++lines)
            if ((i > 0 && text[i - 1] == '\r') != (e == "\r\n")) return false;
        return lines > 10 && text.back() == '\n';
    };
    auto reportedId = [&]() {
        TestHost host;
        std::string error;
        EXPECT_TRUE(host.load(join(bundle, pluginFile("kx_effect")), &error)) << error;
        return host.effect() ? host.effect()->uniqueID : 0;
    };
    ASSERT_EQ(install.run({"bridge", effect, "--to", out.path(), "--set", "REPORT_BRIDGE_UNIQUE_ID=1"}).code, 0);
    const std::string text = readText(settings);
    EXPECT_TRUE(endsEveryLineWith(text, end)) << text;
    EXPECT_TRUE(hasLine(text, "REPORT_BRIDGE_UNIQUE_ID = 1")) << text;
    EXPECT_EQ(reportedId(), fourCC('S', 'W', 'Z', '4'));

    // The same lines with the other line ends, as the user may save them.
    std::string changed;
    for (char c : text)
        if (c == '\n') changed += other;
        else if (c != '\r') changed += c;
    ASSERT_TRUE(writeText(settings, changed));
    ASSERT_TRUE(endsEveryLineWith(readText(settings), other));
    Result r = install.run({"bridge", effect, "--to", out.path()});
    EXPECT_EQ(r.output, bridgedLine("unchanged", bundle, "kx_effect", "Effect", "KxEf", effect));
    EXPECT_EQ(readText(settings), changed);
    EXPECT_EQ(reportedId(), fourCC('S', 'W', 'Z', '4'));

    r = install.run({"bridge", effect, "--to", out.path(), "--set", "DIRTY_CLOSE=1"});
    EXPECT_EQ(r.output, bridgedLine("updated", bundle, "kx_effect", "Effect", "KxEf", effect));
    const std::string updated = readText(settings);
    EXPECT_TRUE(endsEveryLineWith(updated, end)) << updated;
    EXPECT_TRUE(hasLine(updated, "REPORT_BRIDGE_UNIQUE_ID = 1") && hasLine(updated, "DIRTY_CLOSE = 1")) << updated;
    EXPECT_TRUE(messages.messages().empty());
}

// A folder of plug-ins as a user has it: 32-bit plug-ins in nested folders,
// three of them under one file name, a 64-bit one, a file that is no library,
// one that crashes and one that hangs while loading (kx_fault reads what to do
// from the kx_fault.txt beside it), and a file that is no plug-in at all
// (notes.txt; the two kx_fault.txt lie in folders of their own).
class KestrixSync : public Kestrix {
protected:
    void SetUp() override {
        Kestrix::SetUp();
        const std::string effect = peerBinDir() + pluginFile("kx_effect");
        const std::string instrument = peerBinDir() + pluginFile("kx_instrument");
        const std::string fault = peerBinDir() + pluginFile("kx_fault");
        source = normal(join(out.path(), "plug-ins"));
        dest = normal(join(out.path(), "bridged"));
        for (const char* folder : {"Effects", "Synths", "Vintage", "bits64", "crash", "hang"})
            ASSERT_TRUE(makeDirectory(join(source, folder)));
        ASSERT_TRUE(makeDirectory(join(join(source, "Vintage"), "Synths")));
        effects = join(join(source, "Effects"), pluginFile("kx_effect"));
        synths = join(join(source, "Synths"), pluginFile("kx_effect"));
        vintage = join(join(join(source, "Vintage"), "Synths"), pluginFile("kx_effect"));
        top = join(source, pluginFile("kx_instrument"));
        sixtyFour = join(join(source, "bits64"), pluginFile("kx_effect"));
        crash = join(join(source, "crash"), pluginFile("kx_fault"));
        hang = join(join(source, "hang"), pluginFile("kx_fault"));
        noLibrary = join(source, pluginFile("readme"));
        ASSERT_TRUE(copyFile(effect, effects) && copyFile(instrument, synths) && copyFile(effect, vintage) &&
                    copyFile(instrument, top) && copyFile(binDir() + pluginFile("kx_effect"), sixtyFour) &&
                    copyFile(fault, crash) && copyFile(fault, hang));
        ASSERT_TRUE(writeText(join(join(source, "crash"), "kx_fault.txt"), "load:crash\n") &&
                    writeText(join(join(source, "hang"), "kx_fault.txt"), "load:hang\n") &&
                    writeText(noLibrary, "not a plug-in\n") && writeText(join(source, "notes.txt"), "notes\n"));
    }

    Result sync(std::vector<std::string> extra = {}) const {
        // Probes side by side whatever the machine's CPUs; a time-out that a
        // plug-in loading under Wine on a busy machine stays well within.
        std::vector<std::string> args = {"sync", source, dest, "--probe-timeout", "8", "--jobs", "4"};
        args.insert(args.end(), extra.begin(), extra.end());
        return install.run(args);
    }

    // The summary table's rows by source: the columns are apart by two or
    // more blanks (outcome, bundle, id, plug-in, category, source[, reason]).
    static std::map<std::string, std::vector<std::string>> rowsOf(const std::string& output) {
        std::map<std::string, std::vector<std::string>> rows;
        std::size_t start = 0;
        for (std::size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1) {
            const std::string line = output.substr(start, nl - start);
            std::vector<std::string> columns;
            std::size_t at = 0;
            while (at < line.size()) {
                std::size_t gap = line.find("  ", at);
                if (gap == std::string::npos) gap = line.size();
                columns.push_back(line.substr(at, gap - at));
                at = line.find_first_not_of(' ', gap);
                if (at == std::string::npos) break;
            }
            if (columns.size() >= 6) rows[columns[5]] = columns;
        }
        return rows;
    }

    std::string source, dest;
    std::string effects, synths, vintage, top, sixtyFour, crash, hang, noLibrary;
};

using Row = std::vector<std::string>;

// Every 32-bit plug-in becomes one bundle, under a name that stays unique
// (the folder names are added to a file name already taken); what cannot be
// bridged is skipped with its reason and costs only itself; a file that is no
// library is only counted; the bundles load in a host, and status lists them.
TEST_F(KestrixSync, BridgesEveryPluginOfAFolderUnderUniqueNames) {
    // A folder of the user's own in the destination takes its name, whatever
    // the case of its letters (on Windows the two names are one folder).
    ASSERT_TRUE(makeDirectory(join(dest, "KX_Instrument")));
    ASSERT_TRUE(writeText(join(join(dest, "KX_Instrument"), "notes.txt"), "mine"));
    const Result r = sync();
    EXPECT_EQ(r.code, 1) << r.output;  // some were skipped
    EXPECT_EQ(r.output.find('\r'), std::string::npos) << "a progress line where no terminal is";
    const auto rows = rowsOf(r.output);
    EXPECT_EQ(rows.size(), 8u) << r.output;  // the header and seven plug-ins
    EXPECT_EQ(rows.count(noLibrary), 0u) << r.output;
    const std::map<std::string, Row> expected = {
        {effects, {"bridged", "kx_effect", "KxEf", "kx_effect", "Effect", effects}},
        {synths, {"bridged", "kx_effect (Synths)", "KxIn", "kx_instrument", "Synth", synths}},
        {vintage, {"bridged", "kx_effect (Vintage-Synths)", "KxEf", "kx_effect", "Effect", vintage}},
        {top, {"bridged", "kx_instrument (plug-ins)", "KxIn", "kx_instrument", "Synth", top}},
        {sixtyFour,
         {"skipped", "-", "-", "-", "-", sixtyFour, "is a 64-bit plug-in (a 64-bit host loads it without a bridge)"}},
        {crash, {"skipped", "-", "-", "-", "-", crash, crashReason()}},
        {hang, {"skipped", "-", "-", "-", "-", hang, "hangs while loading (no answer within 8 s)"}},
    };
    for (const auto& e : expected) {
        auto it = rows.find(e.first);
        ASSERT_NE(it, rows.end()) << e.first << " has no row in\n" << r.output;
        EXPECT_EQ(it->second, e.second) << r.output;
    }
    EXPECT_TRUE(hasLine(r.output, "7 plug-ins: 4 bridged, 0 updated, 0 unchanged, 3 skipped, 0 failed; 0 pruned; "
                                  "4 other files ignored"))
        << r.output;
    EXPECT_EQ(entriesOf(dest), (std::vector<std::string>{"KX_Instrument", "kx_effect", "kx_effect (Synths)",
                                                         "kx_effect (Vintage-Synths)", "kx_instrument (plug-ins)"}));
    EXPECT_EQ(entriesOf(join(dest, "KX_Instrument")), std::vector<std::string>{"notes.txt"});
    const std::string vintageBundle = join(dest, "kx_effect (Vintage-Synths)");
    EXPECT_EQ(readBytes(join(vintageBundle, "Z4_x64.dat")), readBytes(vintage));
    EXPECT_TRUE(hasLine(readText(join(vintageBundle, "Z4.Kestrix")), "# kestrix-source: " + vintage));
    EXPECT_TRUE(hasLine(readText(join(vintageBundle, "Z4.Kestrix")), "# kestrix-made-by: sync"));
    EXPECT_EQ(namedObjectsLeft("-542"), std::vector<std::string>());
    EXPECT_EQ(namedObjectsLeft("-784567"), std::vector<std::string>());

    {
        TestHost a, b;
        std::string error;
        ASSERT_TRUE(a.load(join(vintageBundle, pluginFile("kx_effect (Vintage-Synths)")), &error)) << error;
        ASSERT_TRUE(b.load(join(join(dest, "kx_effect (Synths)"), pluginFile("kx_effect (Synths)")), &error)) << error;
        EXPECT_EQ(a.effect()->uniqueID, fourCC('K', 'x', 'E', 'f'));
        EXPECT_EQ(b.effect()->uniqueID, fourCC('K', 'x', 'I', 'n'));
    }

    const Result status = install.run({"status", dest});
    EXPECT_EQ(status.code, 0) << status.output;
    EXPECT_NE(status.output.find("kx_effect (Synths)  id KxIn  plug-in \"kx_instrument\" (Synth)  source " + synths +
                                 "  version "),
              std::string::npos)
        << status.output;
    EXPECT_TRUE(messages.messages().empty());
}

// A second run over an unchanged folder writes nothing and reports every
// bundle unchanged; a changed plug-in and a user's settings survive an update;
// --prune removes only the bundle sync made whose source is gone, never a
// bundle made by hand or a folder that is no bundle.
TEST_F(KestrixSync, ResyncsOnlyWhatChangedAndPrunesOnlyItsOwnBundles) {
    ASSERT_EQ(sync().code, 1);
    const auto first = snapshot(dest);
    ASSERT_FALSE(first.empty());

    Result r = sync({"--json"});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_TRUE(snapshot(dest) == first) << "a second run over an unchanged folder wrote files";
    for (const std::string& plugin : {effects, synths, vintage, top})
        EXPECT_NE(r.output.find("{\"source\": " + jsonQuoted(plugin) + ", \"outcome\": \"unchanged\""),
                  std::string::npos)
            << plugin << " in\n" << r.output;
    EXPECT_NE(r.output.find("{\"source\": " + jsonQuoted(noLibrary) +
                            ", \"outcome\": \"ignored\", \"bundle\": \"\", \"uniqueId\": \"\", \"pluginName\": \"\", "
                            "\"category\": \"\", \"reason\": \"is not a plug-in library\"}"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\"totals\": {\"bridged\": 0, \"updated\": 0, \"unchanged\": 4, \"skipped\": 3, "
                            "\"failed\": 0, \"pruned\": 0, \"ignored\": 4}}"),
              std::string::npos)
        << r.output;

    // The user sets keys by hand in two bundles; the plug-in of one of them
    // changes. The bundle whose plug-in is the same stays as the user left
    // it; the other is updated and keeps the user's key.
    const std::string effectsSettings = join(join(dest, "kx_effect"), "Z4.Kestrix");
    const std::string topSettings = join(join(dest, "kx_instrument"), "Z4.Kestrix");
    ASSERT_TRUE(writeText(effectsSettings, readText(effectsSettings) + "CRASH_DETECTION = 0\n"));
    ASSERT_TRUE(writeText(topSettings, readText(topSettings) + "USE_SEPARATED_GUI = 1\n"));
    const auto edited = snapshot(join(dest, "kx_effect"));
    ASSERT_TRUE(copyFile(peerBinDir() + pluginFile("kx_effect"), top));
    r = sync();
    EXPECT_EQ(r.code, 1) << r.output;
    auto rows = rowsOf(r.output);
    EXPECT_EQ(rows[top], (Row{"updated", "kx_instrument", "KxEf", "kx_effect", "Effect", top})) << r.output;
    EXPECT_EQ(rows[effects].at(0), "unchanged") << r.output;
    EXPECT_TRUE(snapshot(join(dest, "kx_effect")) == edited);
    EXPECT_EQ(readBytes(join(join(dest, "kx_instrument"), "Z4_x64.dat")), readBytes(top));
    const std::string topText = readText(topSettings);
    for (const char* line : {"USE_SEPARATED_GUI = 1", "# kestrix-unique-id: 1266173286 KxEf", "# kestrix-name: kx_effect",
                             "# kestrix-category: 1 Effect", "# kestrix-made-by: sync"})
        EXPECT_TRUE(hasLine(topText, line)) << line << " missing from\n" << topText;

    // A bundle made by hand from a plug-in under the source, and a folder of
    // the user's own; then two plug-ins go.
    const std::string byHand = join(join(source, "Effects"), pluginFile("by_hand"));
    ASSERT_TRUE(copyFile(peerBinDir() + pluginFile("kx_effect"), byHand));
    ASSERT_EQ(install.run({"bridge", byHand, "--to", dest, "--name", "Hand made"}).code, 0);
    ASSERT_TRUE(makeDirectory(join(dest, "My presets")));
    ASSERT_TRUE(writeText(join(join(dest, "My presets"), "a.fxp"), "preset"));
    ASSERT_TRUE(removeFile(byHand));
    ASSERT_TRUE(removeFile(synths));

    // Without --prune nothing goes.
    r = sync();
    EXPECT_EQ(entriesOf(dest), (std::vector<std::string>{"Hand made", "My presets", "kx_effect", "kx_effect (Synths)",
                                                         "kx_effect (Vintage-Synths)", "kx_instrument"}))
        << r.output;
    r = sync({"--prune"});
    EXPECT_EQ(r.code, 1) << r.output;
    rows = rowsOf(r.output);
    EXPECT_EQ(rows[synths], (Row{"pruned", "kx_effect (Synths)", "-", "kx_instrument", "-", synths,
                                 "its source is gone"}))
        << r.output;
    EXPECT_TRUE(hasLine(r.output, "6 plug-ins: 0 bridged, 0 updated, 3 unchanged, 3 skipped, 0 failed; 1 pruned; "
                                  "4 other files ignored"))
        << r.output;
    EXPECT_EQ(entriesOf(dest), (std::vector<std::string>{"Hand made", "My presets", "kx_effect",
                                                         "kx_effect (Vintage-Synths)", "kx_instrument"}));

    // A plug-in that comes back gets its old name; the names of the others stay.
    ASSERT_TRUE(copyFile(peerBinDir() + pluginFile("kx_instrument"), synths));
    r = sync();
    EXPECT_EQ(rowsOf(r.output)[synths].at(1), "kx_effect (Synths)") << r.output;
    EXPECT_EQ(rowsOf(r.output)[vintage].at(0), "unchanged") << r.output;

    const Result status = install.run({"status", dest});
    EXPECT_EQ(status.code, 4) << status.output;  // the bundle made by hand lost its source
    EXPECT_NE(status.output.find("Hand made  id KxEf  plug-in \"kx_effect\" (Effect)  source " + byHand),
              std::string::npos)
        << status.output;
    EXPECT_NE(status.output.find("kx_effect  id KxEf  plug-in \"kx_effect\" (Effect)  source " + effects +
                                 "  version Kestrix 1.75d3  settings CRASH_DETECTION = 0  files complete, current"),
              std::string::npos)
        << status.output;
    EXPECT_TRUE(messages.messages().empty());
}

// A bundle that "kestrix bridge" made from a plug-in under the source stays
// the user's: sync finds it current and writes nothing into it, its header
// never says that sync made it, and --prune leaves it once its plug-in is
// gone. Every file that is no plug-in (a build log too) is counted as ignored.
TEST_F(KestrixSync, LeavesBundlesMadeByBridgeToTheUserAndCountsEveryOtherFile) {
    ASSERT_TRUE(writeText(join(source, "build.log"), "built\n"));
    Result r = install.run({"bridge", effects, "--to", dest, "--name", "My effect"});
    ASSERT_EQ(r.code, 0) << r.output;
    const std::string mine = join(dest, "My effect");
    const auto made = snapshot(mine);

    r = sync();
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_EQ(rowsOf(r.output)[effects], (Row{"unchanged", "My effect", "KxEf", "kx_effect", "Effect", effects}))
        << r.output;
    EXPECT_TRUE(snapshot(mine) == made) << "sync wrote into a bundle that bridge made";
    EXPECT_FALSE(hasLine(readText(join(mine, "Z4.Kestrix")), "# kestrix-made-by: sync"));
    // readme.so, notes.txt, build.log and the two kx_fault.txt.
    EXPECT_TRUE(hasLine(r.output, "7 plug-ins: 3 bridged, 0 updated, 1 unchanged, 3 skipped, 0 failed; 0 pruned; "
                                  "5 other files ignored"))
        << r.output;
    r = sync({"--json"});
    EXPECT_NE(r.output.find("{\"source\": " + jsonQuoted(join(source, "build.log")) +
                            ", \"outcome\": \"ignored\", \"bundle\": \"\", \"uniqueId\": \"\", \"pluginName\": \"\", "
                            "\"category\": \"\", \"reason\": \"is not a plug-in file\"}"),
              std::string::npos)
        << r.output;

    ASSERT_TRUE(removeFile(effects));
    r = sync({"--prune"});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_TRUE(fs::exists(fs::u8path(join(mine, "Z4.Kestrix")))) << r.output;
    EXPECT_EQ(r.output.find("pruned  My effect"), std::string::npos) << r.output;
    EXPECT_TRUE(hasLine(r.output, "6 plug-ins: 0 bridged, 0 updated, 3 unchanged, 3 skipped, 0 failed; 0 pruned; "
                                  "5 other files ignored"))
        << r.output;
}

// What cannot be bridged is refused with one line on why and exit code 1, and
// nothing is written: not even the folder the bundle would go into.
struct Refusal {
    const char* name;
    const char* plugin;  // "own:x" a plug-in of this tree's bitness, "alone:x" a test plug-in copied
                         // into a folder without the files beside it, "text" a text file, "folder" a
                         // folder, else a test plug-in where it was built
    const char* fault;   // what kx_fault does (KESTRIX_TEST_FAULT, kx_fault.txt), or null
    const char* beside;  // a library of the test plug-ins' folder that goes with a copy, or null
    std::string reason;
};

// The probe time-out of these tests, in seconds: a plug-in that is refused
// under Wine on a busy machine, four at once, stays well within it.
const char kRefusalTimeout[] = "8";

const Refusal kRefusals[] = {
    {"SixtyFourBit", "own:kx_effect", nullptr, nullptr,
     "is a 64-bit plug-in (a 64-bit host loads it without a bridge)"},
    {"TextFile", "text", nullptr, nullptr, "is not a plug-in library"},
    {"Folder", "folder", nullptr, nullptr,
     "is a folder (kestrix sync SOURCE DEST bridges the plug-ins in a folder)"},
    {"MissingLibrary", "kx_needs_absent", nullptr, nullptr, missingLibraryReason()},
    {"MissingLibraryOfItsLibrary", "kx_needs_absent_deep", nullptr, "kx_middle", missingLibraryReason()},
    {"NoEntryPoint", "kx_noentry", nullptr, nullptr,
     "is not a VST 2.x plug-in: it has no VST entry point (VSTPluginMain or main)"},
    {"NoEffect", "alone:kx_companion", nullptr, nullptr, "cannot be loaded: its entry point returned no effect"},
    {"Shell", "kx_shell", nullptr, nullptr,
     "is a shell plug-in (several plug-ins in one library), which the bridge cannot run"},
    {"UniqueIdZero", "kx_no_id", nullptr, nullptr,
     "has unique ID 0, which the bridge cannot run (a host tells plug-ins apart by it)"},
    {"Crash", "kx_fault", "load:crash", nullptr, crashReason()},
    {"Hang", "kx_fault", "load:hang", nullptr,
     std::string("hangs while loading (no answer within ") + kRefusalTimeout + " s)"},
};

// Puts the case's plug-in into folder where it must be copied (the files a
// refusal needs beside it too: kx_fault.txt); false on a failure. path gets
// the plug-in's path.
bool placeRefused(const Refusal& c, const std::string& folder, bool copyAlways, std::string* path) {
    const std::string p = c.plugin;
    if (p == "text") {
        *path = join(folder, "notes" + pluginFile(""));
        return writeText(*path, "not a plug-in\n");
    }
    if (p == "folder") {
        *path = join(folder, "plug-ins");
        return makeDirectory(*path);
    }
    const bool own = p.compare(0, 4, "own:") == 0, alone = p.compare(0, 6, "alone:") == 0;
    const std::string name = own ? p.substr(4) : alone ? p.substr(6) : p;
    const std::string built = (own ? binDir() : peerBinDir()) + pluginFile(name);
    if (!copyAlways && !alone) {
        *path = built;
        return true;
    }
    *path = join(folder, pluginFile(name));
    return copyFile(built, *path) &&
           (!c.fault || writeText(join(folder, "kx_fault.txt"), std::string(c.fault) + "\n")) &&
           (!c.beside || copyFile(peerBinDir() + libraryFile(c.beside), join(folder, libraryFile(c.beside))));
}

class KestrixRefuses : public Kestrix, public ::testing::WithParamInterface<Refusal> {};

TEST_P(KestrixRefuses, WithOneLineAndNothingWritten) {
    const Refusal c = GetParam();
    std::string plugin;
    ASSERT_TRUE(placeRefused(c, out.path(), false, &plugin));
    if (c.fault) setEnv("KESTRIX_TEST_FAULT", c.fault);
    const std::string target = join(out.path(), "bundles");
    const Result r = install.run({"bridge", plugin, "--to", target, "--probe-timeout", kRefusalTimeout});
    if (c.fault) setEnv("KESTRIX_TEST_FAULT", nullptr);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.output, "kestrix: " + plugin + " " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(fs::u8path(target)));
    EXPECT_EQ(namedObjectsLeft("-542"), std::vector<std::string>());
    EXPECT_EQ(namedObjectsLeft("-784567"), std::vector<std::string>());
    EXPECT_TRUE(messages.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Plugins, KestrixRefuses, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// sync skips every plug-in library that bridge refuses, each in a folder of
// its own, with the line bridge gives as the reason in its table.
TEST_F(KestrixSync, SkipsWhatBridgeRefusesWithTheSameReason) {
    const std::string refused = normal(join(out.path(), "refused"));
    std::map<std::string, std::string> expected;  // source -> reason
    for (const Refusal& c : kRefusals) {
        const std::string p = c.plugin;
        if (p == "text" || p == "folder") continue;  // no plug-in library: sync only counts it, or walks it
        const std::string folder = join(refused, c.name);
        std::string path;
        ASSERT_TRUE(makeDirectory(folder) && placeRefused(c, folder, true, &path)) << c.name;
        expected[path] = c.reason;
    }
    const Result r = install.run(
        {"sync", refused, join(out.path(), "refused-bundles"), "--probe-timeout", kRefusalTimeout, "--jobs", "4"});
    EXPECT_EQ(r.code, 1) << r.output;
    const auto rows = rowsOf(r.output);
    for (const auto& e : expected) {
        auto it = rows.find(e.first);
        ASSERT_NE(it, rows.end()) << e.first << " has no row in\n" << r.output;
        EXPECT_EQ(it->second, (Row{"skipped", "-", "-", "-", "-", e.first, e.second})) << r.output;
    }
    EXPECT_EQ(namedObjectsLeft("-542"), std::vector<std::string>());
    EXPECT_EQ(namedObjectsLeft("-784567"), std::vector<std::string>());
}

// Wrong command lines exit with 2 and say why; --help exits with 0 and lists
// every setting with its default.
struct CommandLine {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string firstLine;
};

class KestrixCommandLine : public Kestrix, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(KestrixCommandLine, AnswersWithItsExitCode) {
    const CommandLine c = GetParam();
    const Result r = install.run(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.firstLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KestrixCommandLine,
    ::testing::Values(
        CommandLine{"Nothing", {}, 2, "kestrix: no command"},
        CommandLine{"UnknownCommand", {"frobnicate"}, 2, "kestrix: unknown command frobnicate"},
        CommandLine{"BridgeWithoutPlugin", {"bridge"}, 2, "kestrix: bridge needs a plug-in"},
        CommandLine{"UnknownSetting", {"bridge", "x.dll", "--set", "NO_SUCH_KEY=1"}, 2,
                    "kestrix: --set NO_SUCH_KEY=1: NO_SUCH_KEY is no setting (kestrix --help lists them)"},
        CommandLine{"ValueOutOfRange", {"bridge", "x.dll", "--set", "DIRTY_CLOSE=2"}, 2,
                    "kestrix: --set DIRTY_CLOSE=2: DIRTY_CLOSE takes a value from 0 to 1"},
        CommandLine{"SetWithoutValue", {"bridge", "x.dll", "--set", "DIRTY_CLOSE"}, 2,
                    "kestrix: --set DIRTY_CLOSE: write KEY=VALUE"},
        CommandLine{"BadName", {"bridge", "x.dll", "--name", "a/b"}, 2, "kestrix: \"a/b\" cannot be a bundle name"},
        CommandLine{"StatusWithoutFolder", {"status"}, 2, "kestrix: status needs a folder"},
        CommandLine{"OptionWithoutValue", {"bridge", "x.dll", "--to"}, 2, "kestrix: --to needs a value"},
        CommandLine{"StatusUnknownOption", {"status", "x", "--prune"}, 2, "kestrix: unknown option --prune"},
        CommandLine{"SyncWithOneFolder", {"sync", "a"}, 2, "kestrix: sync needs a source folder and a destination folder"},
        CommandLine{"SyncNoJobs", {"sync", "a", "b", "--jobs", "0"}, 2, "kestrix: --jobs takes a number from 1 to 16"},
        CommandLine{"SyncBadTimeout", {"sync", "a", "b", "--probe-timeout", "x"}, 2,
                    "kestrix: --probe-timeout takes a number of seconds from 1 to 9999"},
        CommandLine{"SyncUnknownOption", {"sync", "a", "b", "--to", "c"}, 2, "kestrix: unknown option --to"},
        CommandLine{"SyncHelp", {"sync", "--help"}, 0,
                    "kestrix sync SOURCE DEST [--prune] [--json] [--jobs N] [--probe-timeout SECONDS] [--copy]"},
        CommandLine{"Help", {"--help"}, 0, "kestrix: bridges 32-bit VST 2.x plug-ins for 64-bit hosts (Kestrix 1.75d3)."}),
    [](const ::testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

TEST_F(Kestrix, BridgeHelpListsEverySetting) {
    const Result r = install.run({"bridge", "--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* line : {"  LEGACY_INTEGRATED_MODE = 1: ", "  REPORT_BRIDGE_UNIQUE_ID = 0: ", "  CRASH_DETECTION = 1: ",
                             "  RUN_IN_SAME_TARROW_GROUP = 0: ", "  SLUGGISH_GUI_FIX = 0: "})
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
}
