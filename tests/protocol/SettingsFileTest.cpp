// The settings file: a table of file contents, plug-in paths and host names
// against the settings bytes they must leave in the shared plug-in data block.
#include "SettingsFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <vector>


namespace {

using namespace kx::block;

// Every field the settings loader writes, with its value when the file is
// missing (after the loader's last step: automation is suppressed until effOpen).
struct SettingField {
    // The key as it appears in a settings file; only names with no lower-case letter are file
    // keys, while lower-case names label bytes the loader derives itself (see the count in the
    // keys test).
    const char* name;
    Field field;
    // Picks how many bytes the check reads: true reads the field as a 32-bit integer, false as a
    // single byte.
    bool isInt32;
    // The value expected when the file supplies nothing, so each case only lists the fields that
    // differ from it.
    std::int32_t defaultValue;
};
// Besides giving the expected values, this table marks every byte the loader may write; a change
// to any other byte of the block fails the table test.
const SettingField kSettings[] = {
    {"LEGACY_INTEGRATED_MODE", LegacyIntegratedMode, false, 1},
    {"USE_SEPARATED_GUI", UseSeparatedGui, false, 0},
    {"GUI_AUTOCLOSE", GuiAutoclose, false, 1},
    {"PERFORMANCE_MODE", PerformanceMode, false, 0},
    {"PREVENT_MAIN_HOST_WINDOW_CONTROL_ON_GUI_CLOSE", PreventMainHostWindowControl, false, 0},
    {"DIRTY_CLOSE", DirtyClose, false, 0},
    {"GUI_WINDOW_ALWAYS_ON_TOP", GuiWindowAlwaysOnTop, false, 0},
    {"USE_DEPRECATED_OPCODES", UseDeprecatedOpcodes, false, 1},
    {"REPORT_NO_GUI", ReportNoGui, false, 0},
    {"FOLLOW_HOST_CPU", FollowHostCpu, false, 1},
    {"REPORT_BRIDGE_UNIQUE_ID", ReportBridgeUniqueId, false, 0},
    {"USE_IPC_THREAD_SAFETY", UseIpcThreadSafety, false, 0},
    {"automation suppressed", AutomationSuppressed, false, 1},
    {"FORCE_CHILD_WINDOW_CLIPPING", ForceChildWindowClipping, false, 0},
    {"TARROW_PRIORITY", TarrowPriority, true, 0},
    {"FORCE_GUI_REFRESH", ForceGuiRefresh, false, 1},
    {"IGNORE_EFFEDITKEY", IgnoreEffEditKey, false, 1},
    {"RUN_IN_EXISTING_TARROW", RunInExistingTarrow, false, 0},
    {"RUN_IN_SAME_TARROW_GROUP", TarrowGroup, true, 0},
    {"CRASH_DETECTION", CrashDetection, false, 1},
    {"HANG_TIMEOUT", HangTimeout, true, 0},
    {"EFFSETCHUNK_COMPATIBILITY_OPTION", EffSetChunkCompatibility, false, 0},
    {"RESTART_AFTER_CRASH", RestartAfterCrash, false, 0},
    {"integrated GUI mode", IntegratedGuiMode, false, 1},
    {"editor idle allowed", EditorIdleAllowed, false, 1},
    {"engine idle handling", EngineIdleHandling, false, 1},
    {"plug-in special case", PluginSpecialCase, false, 0},
    {"host Kore2", HostIsKore2, false, 0},
};

const char kPlugin[] = "C:\\Plugins\\Synth.dll";
const char kHost[] = "Test Host";
// 2100 characters, longer than the 2048-character line limit that the "exactly 2048" and "2049"
// rows pin down.
const std::string kOverlongPad(2100, 'x');

// One row of the table: the file contents and environment fed to the loader, and the settings
// expected afterwards.
struct Case {
    const char* what;
    std::optional<std::string> file;  // nullopt: no settings file at all
    std::map<std::string, std::int32_t> expected;  // differences from the defaults
    // The plug-in path and host name are read by the loader from the block; rows for the special
    // plug-ins and hosts override these defaults.
    std::string pluginPath = kPlugin;
    std::string hostProduct = kHost;
    // Expected value of EngineSettings::sluggishGuiFix, which lives outside the block and so is
    // checked apart from the field table.
    bool sluggish = false;
};

std::vector<Case> cases() {
    // Turning on USE_SEPARATED_GUI also clears two derived bytes whose defaults are 1, so every
    // row that turns it on expects all three.
    const std::map<std::string, std::int32_t> separated = {
        {"USE_SEPARATED_GUI", 1}, {"integrated GUI mode", 0}, {"engine idle handling", 0}};
    // Line-length rows trace as: "TARROW_PRIORITY " is 16 characters, plus 2031 'x' plus "7" gives
    // 2048 and is read, while 2032 'x' gives 2049 and is dropped; the trailing CR of the 2048 row
    // does not push it over.
    return {
        {"no file", std::nullopt, {}},
        {"empty file", "", {}},
        {"key=1", "USE_SEPARATED_GUI=1\n", separated},
        {"key blank 1", "USE_SEPARATED_GUI 1\n", separated},
        {"key then 1", "USE_SEPARATED_GUI1\n", separated},
        {"no line end at the end", "USE_SEPARATED_GUI=1", separated},
        {"lone = gives 0", "LEGACY_INTEGRATED_MODE=\n", {{"LEGACY_INTEGRATED_MODE", 0}}},
        {"bare key supplies nothing", "LEGACY_INTEGRATED_MODE\n", {}},
        {"any non-zero integer is on", "REPORT_NO_GUI = 7\nDIRTY_CLOSE=-1\n",
         {{"REPORT_NO_GUI", 1}, {"DIRTY_CLOSE", 1}}},
        {"performance mode 2 is its own mode", "PERFORMANCE_MODE=2\n", {{"PERFORMANCE_MODE", 2}}},
        {"performance mode above 2 is on", "PERFORMANCE_MODE 3\n", {{"PERFORMANCE_MODE", 1}}},
        {"performance mode -2 is on", "PERFORMANCE_MODE=-2\n", {{"PERFORMANCE_MODE", 1}}},
        {"2 is 1 for the other switches", "DIRTY_CLOSE=2\nREPORT_NO_GUI 2\n", {{"DIRTY_CLOSE", 1}, {"REPORT_NO_GUI", 1}}},
        {"option off", "GUI_AUTOCLOSE=0\nUSE_DEPRECATED_OPCODES=0\n",
         {{"GUI_AUTOCLOSE", 0}, {"USE_DEPRECATED_OPCODES", 0}}},
        {"the rest of the options", "PERFORMANCE_MODE=1\nPREVENT_MAIN_HOST_WINDOW_CONTROL_ON_GUI_CLOSE=1\n",
         {{"PERFORMANCE_MODE", 1}, {"PREVENT_MAIN_HOST_WINDOW_CONTROL_ON_GUI_CLOSE", 1}}},
        {"priority takes the last character", "TARROW_PRIORITY 12\n", {{"TARROW_PRIORITY", 2}}},
        {"priority of a non-digit is 0", "TARROW_PRIORITY 5\nTARROW_PRIORITY x\n", {}},
        {"crash detection off", "CRASH_DETECTION 0\n", {{"CRASH_DETECTION", 0}}},
        {"crash detection off without blanks", "CRASH_DETECTION=0\n", {{"CRASH_DETECTION", 0}}},
        {"crash detection off with blanks around =", "CRASH_DETECTION = 0\n", {{"CRASH_DETECTION", 0}}},
        {"crash detection key glued to its value is no key", "CRASH_DETECTION0\nCRASH_DETECTIONS 0\n", {}},
        {"chunk option without blanks", "EFFSETCHUNK_COMPATIBILITY_OPTION=1\n", {{"EFFSETCHUNK_COMPATIBILITY_OPTION", 1}}},
        {"chunk option key glued to its value is no key", "EFFSETCHUNK_COMPATIBILITY_OPTION1\n", {}},
        {"chunk option with a blank", "EFFSETCHUNK_COMPATIBILITY_OPTION 1\n", {{"EFFSETCHUNK_COMPATIBILITY_OPTION", 1}}},
        {"hang time-out of two digits", "HANG_TIMEOUT 12\n", {{"HANG_TIMEOUT", 12}}},
        {"hang time-out with =", "HANG_TIMEOUT=3600\n", {{"HANG_TIMEOUT", 3600}}},
        {"hang time-out beyond an hour is not taken", "HANG_TIMEOUT 5\nHANG_TIMEOUT 3601\n", {{"HANG_TIMEOUT", 5}}},
        {"hang time-out key glued to its value is no key", "HANG_TIMEOUT7\n", {}},
        {"restart after crash on", "RESTART_AFTER_CRASH 1\n", {{"RESTART_AFTER_CRASH", 1}}},
        {"restart after crash key glued to its value is no key", "RESTART_AFTER_CRASH1\n", {}},
        {"group 7", "RUN_IN_SAME_TARROW_GROUP 7\n", {{"RUN_IN_SAME_TARROW_GROUP", 7}}},
        {"group 64", "RUN_IN_SAME_TARROW_GROUP   64\n", {{"RUN_IN_SAME_TARROW_GROUP", 64}}},
        {"group 65 is not taken", "RUN_IN_SAME_TARROW_GROUP 7\nRUN_IN_SAME_TARROW_GROUP 65\n",
         {{"RUN_IN_SAME_TARROW_GROUP", 7}}},
        {"negative group is not taken", "RUN_IN_SAME_TARROW_GROUP -1\n", {}},
        {"group without a number is not taken", "RUN_IN_SAME_TARROW_GROUP 9\nRUN_IN_SAME_TARROW_GROUP\n",
         {{"RUN_IN_SAME_TARROW_GROUP", 9}}},
        {"group after =", "RUN_IN_SAME_TARROW_GROUP=12\n", {{"RUN_IN_SAME_TARROW_GROUP", 12}}},
        {"extra flags on only with 1",
         "USE_IPC_THREAD_SAFETY 1\nFORCE_CHILD_WINDOW_CLIPPING 2\nRUN_IN_EXISTING_TARROW=1\n"
         "FORCE_GUI_REFRESH 0\nIGNORE_EFFEDITKEY 9\n",
         {{"USE_IPC_THREAD_SAFETY", 1}, {"RUN_IN_EXISTING_TARROW", 1}, {"FORCE_GUI_REFRESH", 0},
          {"IGNORE_EFFEDITKEY", 0}}},
        {"sluggish fix is kept for effOpen", "SLUGGISH_GUI_FIX 1\n", {}, kPlugin, kHost, true},
        {"sluggish fix off still suppresses until effOpen", "SLUGGISH_GUI_FIX 0\n", {}},
        {"last line wins", "DIRTY_CLOSE=1\nDIRTY_CLOSE=0\nIGNORE_EFFEDITKEY 0\nIGNORE_EFFEDITKEY 1\nTARROW_PRIORITY 3\n",
         {{"TARROW_PRIORITY", 3}}},
        {"last line wins, other order", "DIRTY_CLOSE=0\nDIRTY_CLOSE=1\n", {{"DIRTY_CLOSE", 1}}},
        {"CR LF lines", "USE_SEPARATED_GUI=1\r\nTARROW_PRIORITY 5\r\nCRASH_DETECTION 0\r\nDIRTY_CLOSE 1\r\n",
         [&] { auto e = separated; e["TARROW_PRIORITY"] = 5; e["CRASH_DETECTION"] = 0; e["DIRTY_CLOSE"] = 1; return e; }()},
        {"trailing blanks do not hide an extra key's value", "IGNORE_EFFEDITKEY 0  \t\nUSE_IPC_THREAD_SAFETY 1 \n",
         {{"IGNORE_EFFEDITKEY", 0}, {"USE_IPC_THREAD_SAFETY", 1}}},
        {"comments, blanks and unknown keys are ignored",
         "// USE_SEPARATED_GUI=1\n\n   \nUNKNOWN_KEY=1\n#CRASH_DETECTION 0\n", {}},
        {"an overlong line is ignored as a whole",
         "USE_SEPARATED_GUI=1 " + kOverlongPad + "\nCRASH_DETECTION " + kOverlongPad + "0\n", {}},
        {"no entry hides inside an overlong line",
         "// " + std::string(2053, 'x') + "USE_SEPARATED_GUI=1\n// " + std::string(2053, 'x') + "CRASH_DETECTION 0\n",
         {}},
        {"the line after an overlong line counts", kOverlongPad + "\nTARROW_PRIORITY 4\n", {{"TARROW_PRIORITY", 4}}},
        {"a line of exactly 2048 characters counts",
         "TARROW_PRIORITY " + std::string(2031, 'x') + "7\r\n", {{"TARROW_PRIORITY", 7}}},
        {"a line of 2049 characters does not", "TARROW_PRIORITY " + std::string(2032, 'x') + "7\n", {}},
        {"text after a NUL byte is not part of the line", std::string("IGNORE_EFFEDITKEY 0\0 1", 22) + "\n",
         {{"IGNORE_EFFEDITKEY", 0}}},
        {"WaveShell 9 shares group 67 whatever the file says",
         "RUN_IN_SAME_TARROW_GROUP 3\nRUN_IN_EXISTING_TARROW 0\n",
         {{"RUN_IN_SAME_TARROW_GROUP", 67}, {"RUN_IN_EXISTING_TARROW", 1}},
         "C:\\Program Files\\Waves\\WaveShell-VST 9.2.dll"},
        {"WaveShell 7", std::nullopt, {{"RUN_IN_SAME_TARROW_GROUP", 65}, {"RUN_IN_EXISTING_TARROW", 1}},
         "C:\\VST\\waveshell-vst 7.1.dll"},
        {"WaveShell 8", std::nullopt, {{"RUN_IN_SAME_TARROW_GROUP", 66}, {"RUN_IN_EXISTING_TARROW", 1}},
         "/opt/vst/WaveShell-VST 8.0.so"},
        {"other WaveShell", std::nullopt, {{"RUN_IN_SAME_TARROW_GROUP", 68}, {"RUN_IN_EXISTING_TARROW", 1}},
         "C:\\VST\\WaveShell-VST.dll"},
        {"WaveShell in a path of 15 characters is not special", std::nullopt, {}, "WaveShell-VST 9"},
        {"CHINEELIUQIN", std::nullopt, {{"plug-in special case", 1}}, "D:\\x\\ChineeliuQin.dll"},
        {"CHINEELIUQIN in a path of 12 characters is not special", std::nullopt, {}, "Chineeliuqin"},
        {"Juce host drops legacy mode", "LEGACY_INTEGRATED_MODE=1\n", {{"LEGACY_INTEGRATED_MODE", 0}}, kPlugin,
         "Juce VST Host"},
        {"Kore2 host", std::nullopt, {{"host Kore2", 1}}, kPlugin, "Kore2 Player"},
        {"kore2 in lower case is another host", std::nullopt, {}, kPlugin, "kore2"},
    };
}

class SettingsTable : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsTable, LeavesTheExpectedBytesAndNothingElse) {
    // The path is computed even when no file is written, so the "no file" rows make the loader
    // open a path that does not exist.
    const Case& c = GetParam();
    kxtest::TempFolder dir;
    const std::string path = dir.file("Z4.Kestrix");
    if (c.file) dir.write("Z4.Kestrix", *c.file);

    // Static keeps the block-sized buffer off the stack; the memset resets it for every case,
    // since the same storage is reused.
    alignas(8) static unsigned char raw[kBlockSize];
    std::memset(raw, 0, sizeof raw);
    const kx::PluginBlockView b = kx::PluginBlockView::overBlock(raw);
    b.setText(PluginPath, c.pluginPath);
    b.setText(HostProduct, c.hostProduct);
    // Snapshot taken after the path and host text are set, so the final scan catches any write
    // outside the setting fields, including into that text.
    alignas(8) static unsigned char before[kBlockSize];
    std::memcpy(before, raw, sizeof raw);

    const kx::EngineSettings s = kx::loadSettings(b, path);

    // Guards the table itself: a misspelt name in an expected map would otherwise be silently
    // ignored and the field checked against its default instead.
    for (const auto& e : c.expected) {
        bool known = false;
        for (const SettingField& f : kSettings) known |= e.first == f.name;
        ASSERT_TRUE(known) << "table names an unknown setting " << e.first;
    }
    // One flag per block byte, set for the bytes each setting field covers, so the scan at the end
    // skips exactly those bytes.
    std::vector<bool> settingByte(kBlockSize, false);
    for (const SettingField& f : kSettings) {
        auto it = c.expected.find(f.name);
        // Example: for "REPORT_NO_GUI = 7" the expected map gives 1 for that key, and every other
        // field falls back to its default from kSettings.
        const std::int32_t want = it != c.expected.end() ? it->second : f.defaultValue;
        const std::int32_t got = f.isInt32 ? b.get(Int32Field{f.field}) : b.get(ByteField{f.field});
        EXPECT_EQ(got, want) << c.what << ": " << f.name;
        for (std::uint32_t k = 0; k < f.field.width; ++k) settingByte[f.field.offset + k] = true;
    }
    EXPECT_EQ(s.sluggishGuiFix, c.sluggish) << c.what;
    // Reports only the first stray byte per case; a single message is enough to fail the row.
    for (std::uint32_t k = 0; k < kBlockSize; ++k)
        if (!settingByte[k] && raw[k] != before[k]) {
            ADD_FAILURE() << c.what << ": byte " << k << " outside the settings changed";
            break;
        }
}

// Rows are named by index because the descriptions contain blanks and punctuation that test names
// may not hold.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

// The listing of every key (what a bundle's settings file shows a user) names
// exactly the keys the loader reads, with the loader's defaults; the line it
// writes for a value is read as that value, and the same line behind "#" is
// not read at all.
TEST(SettingsKeys, EveryListedLineIsReadAsItsValue) {
    std::map<std::string, const SettingField*> byName;
    for (const SettingField& f : kSettings) byName[f.name] = &f;
    // A null entry marks a key that is read into EngineSettings rather than into a block byte; the
    // loop below reads it from there.
    byName["SLUGGISH_GUI_FIX"] = nullptr;  // read into EngineSettings, not a byte of its own
    const std::vector<kx::SettingsKeyInfo> keys = kx::settingsKeys();
    std::size_t fileKeys = 0;
    // Counts the names with no lower-case letter: 28 entries minus 6 derived labels gives 22 file
    // keys, and the listing must hold those plus SLUGGISH_GUI_FIX, 23 in all.
    for (const SettingField& f : kSettings) fileKeys += std::string(f.name).find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    EXPECT_EQ(keys.size(), fileKeys + 1) << "a key of the file is missing from the listing, or one too many";
    for (const kx::SettingsKeyInfo& k : keys) {
        SCOPED_TRACE(k.key);
        auto it = byName.find(k.key);
        // A listed key the loader never reads stops the whole test, since the checks below would
        // dereference a missing entry.
        ASSERT_NE(it, byName.end()) << "listed but not read";
        EXPECT_FALSE(k.comment.empty());
        EXPECT_EQ(k.comment.find('\n'), std::string::npos);
        const SettingField* f = it->second;
        if (f) {
            EXPECT_EQ(k.defaultValue, f->defaultValue);
        }
        // Picks a value that differs from the default wherever possible, so reading it proves the
        // line was parsed; a key whose default equals its maximum is written as 0.
        const std::int32_t value = k.defaultValue != k.maxValue ? k.maxValue : 0;
        // Each line is tried twice: as written, where it must yield the value, and behind "#",
        // where the loader must ignore it and leave the default.
        for (const bool commented : {false, true}) {
            kxtest::TempFolder dir;
            dir.write("Z4.Kestrix", (commented ? "#" : "") + kx::settingsLine(k.key, value) + "\n");
            alignas(8) static unsigned char raw[kBlockSize];
            std::memset(raw, 0, sizeof raw);
            const kx::PluginBlockView b = kx::PluginBlockView::overBlock(raw);
            b.setText(PluginPath, kPlugin);
            b.setText(HostProduct, kHost);
            const kx::EngineSettings s = kx::loadSettings(b, dir.file("Z4.Kestrix"));
            const std::int32_t want = commented ? k.defaultValue : value;
            // The sluggish key has no block field, so its result is read from the returned
            // settings as 0 or 1.
            const std::int32_t got = !f ? (s.sluggishGuiFix ? 1 : 0)
                                    : f->isInt32 ? b.get(Int32Field{f->field}) : b.get(ByteField{f->field});
            EXPECT_EQ(got, want) << kx::settingsLine(k.key, value) << (commented ? " behind #" : "");
        }
    }
}

TEST(OptionList, ReportsWhetherAValueWasReadAndFillsTheRecords) {
    kxtest::TempFolder dir;
    // GUI_AUTOCLOSE gets a value, while the bare USE_SEPARATED_GUI supplies nothing, matching the
    // "bare key supplies nothing" row of the table.
    dir.write("s", "GUI_AUTOCLOSE=0\nUSE_SEPARATED_GUI\n");
    auto list = kx::makeBooleanOptionList();
    ASSERT_EQ(list.size(), kx::kBooleanOptionCount);
    EXPECT_TRUE(kx::readOptionList(dir.file("s"), list));
    for (const auto& o : list) {
        // Only the key that carried a value is marked found; the bare key is not, and every
        // boolValue is false because GUI_AUTOCLOSE reads 0 and the rest were not found.
        EXPECT_EQ(o.found, o.key == "GUI_AUTOCLOSE") << o.key;
        EXPECT_FALSE(o.boolValue()) << o.key;
        EXPECT_FALSE(o.comment.empty()) << o.key;
    }
    // An empty list yields false even though the file exists and can be read, so the result
    // reports a value read, not just an open file.
    std::vector<kx::SettingsOption> empty;
    EXPECT_FALSE(kx::readOptionList(dir.file("s"), empty));
    EXPECT_FALSE(kx::readOptionList(dir.file("missing"), list));
    EXPECT_FALSE(kx::readOptionList(dir.path(), list)) << "a folder is not a settings file";
}

TEST(OptionList, ConvertsByType) {
    kxtest::TempFolder dir;
    // Each line tests one conversion: a float, an integer followed by text the conversion stops
    // at, an exponent for the double, and text with an inner blank and a CRLF ending.
    dir.write("s", "GAIN=0.25\nSIZE = -42 frames\nLONG=2.5e3\nNAME=Grand Piano\r\n");
    std::vector<kx::SettingsOption> list;
    list.emplace_back("GAIN", "", kx::SettingType::Float32);
    list.emplace_back("SIZE", "", kx::SettingType::Int32);
    list.emplace_back("LONG", "", kx::SettingType::Float64);
    list.emplace_back("NAME", "", kx::SettingType::Text);
    EXPECT_TRUE(kx::readOptionList(dir.file("s"), list));
    EXPECT_FLOAT_EQ(list[0].float32Value(), 0.25f);
    EXPECT_EQ(list[1].int32Value(), -42);
    EXPECT_DOUBLE_EQ(list[2].float64Value(), 2500.0);
    // The text value keeps its inner blank but not the CR of the CRLF ending.
    EXPECT_EQ(list[3].textValue(), "Grand Piano");
}

// --- The tarrow's settings path ------------------------------------------------

std::string native(const std::string& p) {
    // Only the separators of the expected tail are rewritten; the documents folder part of each
    // case is compared exactly as given.
    std::string s = p;
    for (char& c : s) if (c == '/') c = kx::nativePathSeparator();
    return s;
}

TEST(TarrowSettingsPath, FromDocumentsFolderPluginPathAndBitness) {
    struct PathCase {
        const char* docs;
        const char* plugin;
        int bits;
        std::string expected;
    };
    // Rows cover a stem with inner dots kept, a backslash plug-in path on any platform, a
    // documents path with a trailing separator not doubled, a plug-in without extension, and
    // bitness other than 32 or 64 giving an empty path.
    const PathCase cases[] = {
        {"/docs", "C:\\VST\\My.Synth.dll", 32, "/docs" + native("/Kestrix/SettingsFilesFor32BitPlugins/My.Synth.Kestrix")},
        {"/docs/", "/usr/lib/vst/Reverb.so", 64, "/docs/" + native("Kestrix/SettingsFilesFor64BitPlugins/Reverb.Kestrix")},
        {"C:\\Users\\u\\Documents\\", "Reverb", 32,
         "C:\\Users\\u\\Documents\\" + native("Kestrix/SettingsFilesFor32BitPlugins/Reverb.Kestrix")},
        {"/docs", "C:\\VST\\My.Synth.dll", 16, ""},
        {"/docs", "C:\\VST\\My.Synth.dll", 0, ""},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(kx::tarrowSettingsPathIn(c.docs, c.plugin, c.bits), c.expected) << c.plugin << " " << c.bits;
}

TEST(TarrowSettingsPath, OlderFileLiesBesideThePlugin) {
    // The older file sits in the plug-in's own folder, with only the last extension replaced, so
    // "My.Synth.dll" becomes "My.Synth.Kestrix".
    EXPECT_EQ(kx::olderSettingsPathFor("C:\\VST\\Reverb.dll"), "C:\\VST\\Reverb.Kestrix");
    EXPECT_EQ(kx::olderSettingsPathFor("/usr/lib/vst/Reverb.so"), "/usr/lib/vst/Reverb.Kestrix");
    EXPECT_EQ(kx::olderSettingsPathFor("C:\\VST\\My.Synth.dll"), "C:\\VST\\My.Synth.Kestrix");
}

}  // namespace

namespace kxtest {
// Creates the folders under the documents folder and moves an older file once.
void checkCreateAndMove(const std::string& docs, const kxtest::TempFolder& pluginDir) {
    namespace fs = std::filesystem;
    // A random stem keeps this run's files apart from any already present in the real documents
    // folder.
    const std::string stem = "Synth" + std::to_string(std::random_device()());
    // Leave the documents folder as it was found.
    const fs::path kestrix = fs::path(docs) / "Kestrix";
    // Recorded first so that the cleanup at the end removes the top folder only when this check
    // created it.
    const bool hadFolder = fs::exists(kestrix);
    const std::string plugin = pluginDir.file(stem + ".dll");
    pluginDir.write(stem + ".Kestrix", "DIRTY_CLOSE=1\n");
    // Asking for the path also creates both bitness folders, which the next two checks expect even
    // though only the 32-bit one is asked for.
    const std::string path = kx::tarrowSettingsPath(plugin, 32);
    ASSERT_EQ(path, kx::tarrowSettingsPathIn(docs, plugin, 32));
    EXPECT_TRUE(fs::is_directory(fs::path(docs) / "Kestrix" / "SettingsFilesFor32BitPlugins"));
    EXPECT_TRUE(fs::is_directory(fs::path(docs) / "Kestrix" / "SettingsFilesFor64BitPlugins"));
    // The first move succeeds: the file appears at the new path and is gone from beside the
    // plug-in.
    EXPECT_TRUE(kx::moveOlderSettingsFile(plugin, path));
    EXPECT_TRUE(kx::pathExists(path));
    EXPECT_FALSE(kx::pathExists(pluginDir.file(stem + ".Kestrix")));
    // A second older file does not replace the one already there.
    pluginDir.write(stem + ".Kestrix", "DIRTY_CLOSE=0\n");
    // With a file already at the target, the move fails and leaves both files; the line read back
    // proves the target still holds the first file's "DIRTY_CLOSE=1".
    EXPECT_FALSE(kx::moveOlderSettingsFile(plugin, path));
    std::string line;
    {
        std::ifstream in(path);
        std::getline(in, line);
    }
    EXPECT_EQ(line, "DIRTY_CLOSE=1");
    EXPECT_TRUE(kx::pathExists(pluginDir.file(stem + ".Kestrix")));
    EXPECT_FALSE(kx::moveOlderSettingsFile(plugin, "")) << "no path, no move";
    // The error_code overloads report failures instead of throwing, so cleanup runs to the end and
    // the removal result is checked explicitly.
    std::error_code ec;
    fs::remove(path, ec);
    EXPECT_FALSE(ec) << ec.message();
    if (!hadFolder) fs::remove_all(kestrix, ec);
}
}  // namespace kxtest
