// The per-plug-in settings file: a plain-text file of expert options that the
// user writes by hand and the program only reads.
//
// The engine reads it once per bridged plug-in, while its BridgedEffect is
// constructed and before the tarrow starts (loadSettings): first every default
// goes into the settings bytes of the shared plug-in data block, then the
// values of the file, then the adjustments for particular hosts and plug-ins.
// From then on the block is the only carrier of the settings.
//
// File format. Lines end in LF or CR LF. Two kinds of entries:
//   - option list: a line that begins with an option key; the value follows "="
//     (or, without "=", directly the key), e.g. "USE_SEPARATED_GUI=1",
//     "USE_SEPARATED_GUI 1", "USE_SEPARATED_GUI1";
//   - extra keys: a line that begins with an extra key; the value is the last
//     character of the line (trailing blanks and tabs ignored), except for
//     RUN_IN_SAME_TARROW_GROUP, whose value is the number after the key (an "="
//     before it is allowed). CRASH_DETECTION, RESTART_AFTER_CRASH and EFFSETCHUNK_COMPATIBILITY_OPTION
//     match only when a blank follows the key.
// Any other line is ignored; the last line of a key wins. A line holds at most
// kMaxSettingsLineLength characters: a longer line is ignored as a whole (none
// of its text is taken as an entry) and reading goes on with the next line.
// A NUL byte ends the line's text.
//
// Paths are UTF-8 on every platform; on Windows a path that is not valid UTF-8
// is taken in the ANSI code page (as the system's 8-bit calls return it). The
// Windows backend converts to UTF-16 at the system call. Paths returned
// (documents folder, tarrow settings path) are UTF-8.
#pragma once

#include "PluginBlock.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kx {

inline constexpr std::size_t kMaxSettingsLineLength = 2048;
// File name of the settings file beside the engine.
inline constexpr const char kBundleSettingsFileName[] = "Z4.Kestrix";
// File name of the bundle's copy of the plug-in, beside the engine.
inline constexpr const char kBundlePluginFileName[] = "Z4_x64.dat";
// The header line of a bundle's settings file that names the plug-in the
// bundle was made from ("kestrix bridge" and "kestrix sync" write it).
inline constexpr const char kSourceTag[] = "# kestrix-source: ";

// One option-list setting.
enum class SettingType : std::int32_t { Boolean = 0, Int32 = 1, Float32 = 2, Float64 = 3, Text = 4 };

struct SettingsOption {
    SettingsOption(std::string key, std::string comment, SettingType type);

    std::string key;      // compared as a prefix of the line
    std::string comment;  // one line of explanation
    SettingType type;
    std::vector<unsigned char> value;  // the type's size (text: 1024), zero-filled
    bool found = false;   // a line of the file supplied the value
    // Booleans: the one value above 1 the key also takes (PERFORMANCE_MODE's
    // 2); every other non-zero value reads as 1.
    std::uint8_t maxValue = 1;

    bool boolValue() const { return !value.empty() && value[0] != 0; }
    std::int32_t int32Value() const;
    float float32Value() const;
    double float64Value() const;
    std::string textValue() const;
};

// The boolean option list and where each key lands in the block.
struct BooleanOptionRule {
    const char* key;
    std::uint8_t defaultValue;
    block::ByteField field;
    const char* comment;
    std::uint8_t maxValue = 1;  // see SettingsOption::maxValue
};
extern const BooleanOptionRule kBooleanOptions[];
extern const std::size_t kBooleanOptionCount;
std::vector<SettingsOption> makeBooleanOptionList();

// Every key the settings file is read for, in the file's order: the option
// list, then the extra keys. Values are integers from 0 to maxValue (1 for the
// switches).
struct SettingsKeyInfo {
    std::string key;
    std::int32_t defaultValue;
    std::int32_t maxValue;
    std::string comment;  // one line on what it does
};
std::vector<SettingsKeyInfo> settingsKeys();
// The line that sets key to value, read as such by loadSettings whatever
// rule reads the key.
std::string settingsLine(const std::string& key, std::int32_t value);

// Reads one option list from the file; fills values and found flags. Returns
// true when at least one value was read. A missing file returns false
// silently; one that exists but cannot be opened prints "Error opening file."
// (a line) on standard output and returns false.
bool readOptionList(const std::string& path, std::vector<SettingsOption>& options);

// Reads the extra keys from the file into the block. Returns false (and leaves
// the block as it is) when the file cannot be opened.
bool readExtraKeys(const std::string& path, const PluginBlockView& block);

// What the engine keeps of its settings for the life of the BridgedEffect.
struct EngineSettings {
    std::vector<SettingsOption> booleanOptions;
    std::vector<SettingsOption> floatOptions;  // empty
    std::vector<SettingsOption> intOptions;    // empty
    // The configured SLUGGISH_GUI_FIX: the block suppresses automation until
    // effOpen, then the engine writes this value back into AutomationSuppressed.
    bool sluggishGuiFix = false;
};

// Writes the defaults, the file's values and the host and plug-in adjustments
// into the block. The block already holds the plug-in path and the host's
// product string. Both the option list and the extra keys are read from
// settingsPath. Every failure leaves defaults.
// [main-thread] (the thread constructing the BridgedEffect)
EngineSettings loadSettings(const PluginBlockView& block, const std::string& settingsPath);

// [any-thread] The source plug-in that a bundle's settings file records on its
// kSourceTag line (the last such line); empty when the file records none or
// cannot be read.
std::string recordedSourcePath(const std::string& settingsPath);

// Upper-case file name of a plug-in path without folder and extension
// ("C:\\x\\WaveShell-VST 9.2.dll" gives "WAVESHELL-VST 9.2").
std::string upperCaseStem(const std::string& pluginPath);

// --- The tarrow's settings path ----------------------------------------------

// "<name without extension>.Kestrix" of a plug-in path ("My.Synth.dll" gives
// "My.Synth.Kestrix"; a name without "." gets ".Kestrix" appended).
std::string settingsFileNameFor(const std::string& pluginPath);
// The file beside the plug-in that older versions used.
std::string olderSettingsPathFor(const std::string& pluginPath);
// <documents>/Kestrix/SettingsFilesFor<bits>BitPlugins/<name>.Kestrix, or empty
// for a bitness other than 32 and 64. Pure: touches no file.
std::string tarrowSettingsPathIn(const std::string& documentsFolder, const std::string& pluginPath,
                                 int pluginBits);
// The same in the user's documents folder; creates the three folders when
// missing (failures ignored). Empty when the bitness is unknown or no
// documents folder can be found.
std::string tarrowSettingsPath(const std::string& pluginPath, int pluginBits);
// Moves the older file beside the plug-in to newPath unless newPath is empty or
// already exists. Returns whether a file was moved.
bool moveOlderSettingsFile(const std::string& pluginPath, const std::string& newPath);

// --- OS layer (SettingsFile_posix.cpp / SettingsFile_win32.cpp) ----------------

// The user's documents folder: Windows, the shell's personal folder; Linux, the
// XDG documents directory (XDG_DOCUMENTS_DIR, else user-dirs.dirs, else
// ~/Documents). Empty when none can be found.
std::string userDocumentsFolder();
// The separator this platform writes between folders.
char nativePathSeparator();
// Opens a file for binary reading; null on failure.
std::FILE* openForReading(const std::string& path);
// Creates a directory (private to the user on POSIX). True when it was created.
bool makeDirectory(const std::string& path);
// Whether something exists at path.
bool pathExists(const std::string& path);
// [any-thread] Whether two files have the same bytes (false when one cannot be
// read). Portable, on openForReading.
bool sameFileContent(const std::string& a, const std::string& b);
// Renames from to to, failing when to exists.
bool moveFileNoReplace(const std::string& from, const std::string& to);

}  // namespace kx
