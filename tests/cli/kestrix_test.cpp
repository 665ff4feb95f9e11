// The kestrix command end to end, as a user runs it: from an installation
// folder (kestrix beside the proxy, the engine and the tarrow), on the
// project's 32-bit test plug-ins; the bundles it makes are loaded by a host in
// this process.
#include "Bundle.h"
#include "TestHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// kestrix and the runtime files in a folder of their own, as installed.
class Installation {
public:
    Installation() {
        ok_ = !peerBinDir().empty() && copyFile(ownProgram("kestrix"), program()) &&
              copyFile(binDir() + pluginFile("Shim64"), dir_.file(pluginFile("Shim64"))) &&
              copyFile(binDir() + "Z4_controller.bin", dir_.file("Z4_controller.bin")) &&
              copyFile(peerBinDir() + "Z4_core.exe", dir_.file("Z4_core.exe"));
        if (ok_) fs::permissions(fs::u8path(program()), fs::perms::owner_exec, fs::perm_options::add);
        if (ok_) fs::permissions(fs::u8path(dir_.file("Z4_core.exe")), fs::perms::owner_exec, fs::perm_options::add);
    }
    bool ok() const { return ok_; }
    std::string program() const { return dir_.file(programFile("kestrix")); }
    std::string file(const std::string& name) const { return dir_.file(name); }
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

bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : [&] {
             std::vector<std::string> lines;
             std::size_t start = 0;
             for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
                 lines.push_back(text.substr(start, nl - start));
             return lines;
         }())
        if (l == line) return true;
    return false;
}

std::string bridgedLine(const std::string& verb, const std::string& bundle, const std::string& id,
                        const std::string& plugin) {
    return verb + " " + bundle + " (unique ID " + id + ") from " + plugin + "\n";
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
    EXPECT_EQ(r.output, bridgedLine("bridged", join(out.path(), "kx_effect"), "KxEf", effect));
    r = install.run({"bridge", instrument, "--to", out.path(), "--name", "Old Synth"});
    EXPECT_EQ(r.code, 0) << r.output;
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
                             "PERFORMANCE_MODE = 1", "# kestrix-unique-id: 1266173286 KxEf"})
        EXPECT_TRUE(hasLine(text, line)) << line << " missing from\n" << text;
    EXPECT_TRUE(hasLine(text, "# kestrix-source: " + effect)) << text;

    // The user sets keys by hand, in the forms the bridge reads, and adds a note.
    ASSERT_TRUE(writeText(settings, text + "CRASH_DETECTION 0\nUSE_SEPARATED_GUI=1\nmy own note\n"));
    Result r = install.run({"bridge", effect, "--to", out.path(), "--set", "DIRTY_CLOSE=1"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, bridgedLine("updated", bundle, "KxEf", effect));
    text = readText(settings);
    for (const char* line : {"PERFORMANCE_MODE = 1", "CRASH_DETECTION 0", "USE_SEPARATED_GUI=1", "DIRTY_CLOSE = 1",
                             "my own note", "#GUI_AUTOCLOSE = 1"})
        EXPECT_TRUE(hasLine(text, line)) << line << " missing from\n" << text;
    EXPECT_FALSE(hasLine(text, "#USE_SEPARATED_GUI = 0")) << text;

    r = install.run({"status", out.path()});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, "kx_effect  id KxEf  source " + effect +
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
              "copy  id KxEf  source " + effect +
                  "  version Kestrix 1.75d3  settings defaults  files complete, outdated (Z4_x64.dat)\n"
                  "kx_effect  id KxEf  source " + effect +
                  "  version Kestrix 1.75d3  settings defaults  files complete, current\n"
                  "kx_instrument  id KxIn  source " + instrument +
                  "  version Kestrix 1.75d3  settings defaults  files incomplete (missing Z4_core.exe), current\n");
    const Result json = install.run({"status", out.path(), "--json"});
    EXPECT_EQ(json.code, 4);
    EXPECT_NE(json.output.find("{\"name\": \"kx_instrument\", \"uniqueId\": \"KxIn\""), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"complete\": false, \"missing\": [\"Z4_core.exe\"]"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"current\": false, \"outdated\": [\"Z4_x64.dat\"]"), std::string::npos) << json.output;
}

// What cannot be bridged is refused with one line and exit code 1, and
// nothing is written: not even the folder the bundle would go into.
struct Refusal {
    const char* name;
    const char* plugin;  // "own:x" a plug-in of this tree's bitness, "text" a text file
    const char* fault;   // KESTRIX_TEST_FAULT for the probe, or null
    const char* reason;
};

class KestrixRefuses : public Kestrix, public ::testing::WithParamInterface<Refusal> {};

TEST_P(KestrixRefuses, WithOneLineAndNothingWritten) {
    const Refusal c = GetParam();
    std::string plugin;
    const std::string p = c.plugin;
    if (p == "text") {
        plugin = out.file("notes.dll");
        ASSERT_TRUE(writeText(plugin, "not a plug-in\n"));
    } else if (p.compare(0, 4, "own:") == 0) {
        plugin = binDir() + pluginFile(p.substr(4));
    } else {
        plugin = peerBinDir() + pluginFile(p);
    }
    if (c.fault) setEnv("KESTRIX_TEST_FAULT", c.fault);
    const std::string target = join(out.path(), "bundles");
    const Result r = install.run({"bridge", plugin, "--to", target, "--probe-timeout", "3"});
    if (c.fault) setEnv("KESTRIX_TEST_FAULT", nullptr);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.output, "kestrix: " + plugin + " " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(fs::u8path(target)));
    EXPECT_EQ(namedObjectsContaining("-542"), std::vector<std::string>());
    EXPECT_EQ(namedObjectsContaining("-784567"), std::vector<std::string>());
    EXPECT_TRUE(messages.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, KestrixRefuses,
    ::testing::Values(
        Refusal{"SixtyFourBit", "own:kx_effect", nullptr,
                "is a 64-bit plug-in (a 64-bit host loads it without a bridge)"},
        Refusal{"TextFile", "text", nullptr, "is not a plug-in library"},
        Refusal{"NoEntryPoint", "kx_noentry", nullptr,
                "is not a VST 2.x plug-in the bridge can run (no VST entry point, unique ID 0, a shell plug-in, "
                "or it cannot be loaded)"},
        Refusal{"Shell", "kx_shell", nullptr,
                "is not a VST 2.x plug-in the bridge can run (no VST entry point, unique ID 0, a shell plug-in, "
                "or it cannot be loaded)"},
        Refusal{"Crash", "kx_fault", "load:crash", "crashes while loading"},
        Refusal{"Hang", "kx_fault", "load:hang", "hangs while loading (no answer within 3 s)"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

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
        CommandLine{"Help", {"--help"}, 0, "kestrix: bridges 32-bit VST 2.x plug-ins for 64-bit hosts (Kestrix 1.75d3)."}),
    [](const ::testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

TEST_F(Kestrix, BridgeHelpListsEverySetting) {
    const Result r = install.run({"bridge", "--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* line : {"  LEGACY_INTEGRATED_MODE = 1: ", "  REPORT_BRIDGE_UNIQUE_ID = 0: ", "  CRASH_DETECTION = 1: ",
                             "  RUN_IN_SAME_TARROW_GROUP = 0: ", "  SLUGGISH_GUI_FIX = 0: "})
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
}
