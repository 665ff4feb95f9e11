// The settings file reader and the tarrow's settings path.
// This front file holds OS-independent code only; SettingsFile_posix.cpp and
// SettingsFile_win32.cpp hold the file-system calls.
#include "SettingsFile.h"

#include "MLLog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

namespace kx {
namespace {

std::size_t storageSize(SettingType t) {
    switch (t) {
    case SettingType::Boolean: return 1;
    case SettingType::Int32:
    case SettingType::Float32: return 4;
    case SettingType::Float64: return 8;
    case SettingType::Text: return 1024;
    }
    return 1;
}

// Reads the file line by line. A line is at most kMaxSettingsLineLength
// characters without its line end; a longer one is skipped whole. Text after a
// NUL byte is dropped (but still counts toward the length).
class LineReader {
public:
    explicit LineReader(std::FILE* f) : f_(f) {}
    bool next(std::string& line) {
        for (;;) {
            line.clear();
            std::size_t length = 0;
            bool any = false, cut = false, lastCR = false;
            int c;
            while ((c = std::getc(f_)) != EOF) {
                any = true;
                if (c == '\n') break;
                ++length;
                lastCR = (c == '\r');
                if (c == 0) cut = true;
                // Keep one character more than the limit so that a CR can be removed.
                if (!cut && line.size() <= kMaxSettingsLineLength) line.push_back(static_cast<char>(c));
            }
            if (!any) return false;
            if (lastCR) {
                --length;
                if (!line.empty() && line.back() == '\r' && line.size() > length) line.pop_back();
            }
            if (length > kMaxSettingsLineLength) continue;  // overlong: not an entry
            if (line.size() > length) line.resize(length);
            return true;
        }
    }

private:
    std::FILE* f_;
};

struct FileCloser {
    std::FILE* f;
    ~FileCloser() { if (f) std::fclose(f); }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The integer at the start of s: leading blanks skipped, an optional sign, digits
// up to the first non-digit; saturated to the int32 range. hasDigits tells
// whether any digit was there.
std::int32_t leadingInteger(const char* s, std::size_t n, bool* hasDigits = nullptr) {
    std::size_t i = 0;
    while (i < n && isBlank(s[i])) ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = (s[i++] == '-');
    long long v = 0;
    bool digits = false;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
        digits = true;
        if (v <= 2147483648LL) v = v * 10 + (s[i] - '0');
    }
    if (negative) v = -v;
    if (v > 2147483647LL) v = 2147483647LL;
    if (v < -2147483648LL) v = -2147483648LL;
    if (hasDigits) *hasDigits = digits;
    return static_cast<std::int32_t>(v);
}

double leadingDouble(const std::string& s) {
    std::istringstream in(s);
    in.imbue(std::locale::classic());  // "0.5" whatever locale the host chose
    double d = 0.0;
    in >> d;
    return in.fail() ? 0.0 : d;
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// --- SettingsOption ----------------------------------------------------------

SettingsOption::SettingsOption(std::string k, std::string c, SettingType t)
    : key(std::move(k)), comment(std::move(c)), type(t), value(storageSize(t), 0) {}

std::int32_t SettingsOption::int32Value() const {
    std::int32_t v = 0;
    if (value.size() >= sizeof v) std::memcpy(&v, value.data(), sizeof v);
    return v;
}
float SettingsOption::float32Value() const {
    float v = 0;
    if (value.size() >= sizeof v) std::memcpy(&v, value.data(), sizeof v);
    return v;
}
double SettingsOption::float64Value() const {
    double v = 0;
    if (value.size() >= sizeof v) std::memcpy(&v, value.data(), sizeof v);
    return v;
}
std::string SettingsOption::textValue() const {
    const void* nul = std::memchr(value.data(), 0, value.size());
    return std::string(reinterpret_cast<const char*>(value.data()),
                       nul ? static_cast<const unsigned char*>(nul) - value.data() : value.size());
}

const BooleanOptionRule kBooleanOptions[] = {
    {"LEGACY_INTEGRATED_MODE", 1, block::LegacyIntegratedMode,
     "Integrated editor goes straight into the host's window (1) or into a dialog of the bridge (0)."},
    {"USE_SEPARATED_GUI", 0, block::UseSeparatedGui,
     "Show the plug-in's editor in a window of its own instead of inside the host's window."},
    {"GUI_AUTOCLOSE", 1, block::GuiAutoclose,
     "Separated editor: close the plug-in's window when the host closes its editor."},
    {"PERFORMANCE_MODE", 0, block::PerformanceMode,
     "Process audio in the background, one buffer later (adds one buffer of latency); 2: the host never waits "
     "for the plug-in, a buffer it has not finished in time is passed through.",
     block::kNeverWaits},
    {"PREVENT_MAIN_HOST_WINDOW_CONTROL_ON_GUI_CLOSE", 0, block::PreventMainHostWindowControl,
     "On editor close, take the plug-in's window back from the host first."},
    {"DIRTY_CLOSE", 0, block::DirtyClose, "End the plug-in's process without closing the plug-in."},
    {"GUI_WINDOW_ALWAYS_ON_TOP", 0, block::GuiWindowAlwaysOnTop,
     "Separated editor: keep the plug-in's window above other windows."},
    {"USE_DEPRECATED_OPCODES", 1, block::UseDeprecatedOpcodes,
     "Make the deprecated VST 2 calls (idle, want-MIDI replay) that old plug-ins rely on."},
    {"REPORT_NO_GUI", 0, block::ReportNoGui, "Present the plug-in to the host without an editor."},
    {"FOLLOW_HOST_CPU", 1, block::FollowHostCpu,
     "Run the plug-in's audio on the CPU of the host's audio thread (a hand-off without a cross-CPU wake-up)."},
    {"REPORT_BRIDGE_UNIQUE_ID", 0, block::ReportBridgeUniqueId,
     "Report the bridge's unique ID \"SWZ4\" to the host instead of the plug-in's own."},
};
const std::size_t kBooleanOptionCount = sizeof(kBooleanOptions) / sizeof(kBooleanOptions[0]);

std::vector<SettingsOption> makeBooleanOptionList() {
    std::vector<SettingsOption> list;
    list.reserve(kBooleanOptionCount);
    for (const BooleanOptionRule& s : kBooleanOptions) {
        list.emplace_back(s.key, s.comment, SettingType::Boolean);
        list.back().maxValue = s.maxValue;
    }
    return list;
}

// --- Option list ------------------------------------------------------------------

bool readOptionList(const std::string& path, std::vector<SettingsOption>& options) {
    // The file is optional: a missing one is the normal case and says nothing.
    if (!pathExists(path)) return false;
    FileCloser file{openForReading(path)};
    if (!file.f) {
        mlDiagnostic("Error opening file.\n");
        std::fflush(stdout);
        return false;
    }
    bool any = false;
    LineReader lines(file.f);
    std::string line;
    while (lines.next(line)) {
        for (SettingsOption& o : options) {  // every record on every line
            if (o.key.empty() || line.compare(0, o.key.size(), o.key) != 0) continue;
            const std::size_t eq = line.find('=');
            const std::size_t start = (eq != std::string::npos && eq + 1 < line.size()) ? eq + 1 : o.key.size();
            if (start >= line.size()) continue;  // the key alone supplies no value
            const std::string text = line.substr(start, kMaxSettingsLineLength - 1);
            std::fill(o.value.begin(), o.value.end(), 0);
            switch (o.type) {
            case SettingType::Boolean: {
                const std::int32_t v = leadingInteger(text.data(), text.size());
                o.value[0] = (v > 1 && v <= o.maxValue) ? static_cast<unsigned char>(v) : (v != 0 ? 1 : 0);
                break;
            }
            case SettingType::Int32: {
                const std::int32_t v = leadingInteger(text.data(), text.size());
                std::memcpy(o.value.data(), &v, sizeof v);
                break;
            }
            case SettingType::Float32: {
                const float v = static_cast<float>(leadingDouble(text));
                std::memcpy(o.value.data(), &v, sizeof v);
                break;
            }
            case SettingType::Float64: {
                const double v = leadingDouble(text);
                std::memcpy(o.value.data(), &v, sizeof v);
                break;
            }
            case SettingType::Text:
                std::memcpy(o.value.data(), text.data(), std::min(text.size(), o.value.size() - 1));
                break;
            }
            o.found = true;
            any = true;
        }
    }
    return any;
}

// --- Extra keys -------------------------------------------------------------------

namespace {
enum class ExtraRule { Flag, Digit, Group, Seconds };
constexpr std::int32_t kMaxShareGroup = 64;
constexpr std::int32_t kMaxHangTimeout = 3600;
struct ExtraKey {
    const char* prefix;
    ExtraRule rule;
    block::Field field;
    std::int32_t defaultValue;
    const char* comment;
    bool wholeWord = false;  // followed by a blank or "=", not just the start of the line
};
// In the order in which a line is compared; the first match applies.
const ExtraKey kExtraKeys[] = {
    {"USE_IPC_THREAD_SAFETY", ExtraRule::Flag, block::UseIpcThreadSafety, 0,
     "Let only one thread at a time call into the plug-in (for plug-ins that are not thread-safe)."},
    {"SLUGGISH_GUI_FIX", ExtraRule::Flag, block::AutomationSuppressed, 0,
     "Pass no automation from the plug-in's editor to the host (for editors that become sluggish)."},
    {"FORCE_CHILD_WINDOW_CLIPPING", ExtraRule::Flag, block::ForceChildWindowClipping, 0,
     "Clip the host's child windows around the plug-in's editor."},
    {"TARROW_PRIORITY", ExtraRule::Digit, block::TarrowPriority, 0,
     "Priority of the plug-in's process, all its threads: 0 the host's on Linux and high on Windows, 1 idle, 2 or 3 below normal, 4 normal, 5 above normal, 7 real-time, else high."},
    {"FORCE_GUI_REFRESH", ExtraRule::Flag, block::ForceGuiRefresh, 1,
     "Redraw the plug-in's editor when the host idles it."},
    {"IGNORE_EFFEDITKEY", ExtraRule::Flag, block::IgnoreEffEditKey, 1,
     "Do not pass the host's key presses to the plug-in's editor."},
    {"RUN_IN_EXISTING_TARROW", ExtraRule::Flag, block::RunInExistingTarrow, 0,
     "Run the plug-in in a process that already runs other bridged plug-ins instead of one of its own."},
    {"RUN_IN_SAME_TARROW_GROUP", ExtraRule::Group, block::TarrowGroup, 0,
     "With RUN_IN_EXISTING_TARROW: share a process only with plug-ins of this group number (0 to 64)."},
    {"CRASH_DETECTION", ExtraRule::Flag, block::CrashDetection, 1,
     "Notice when the plug-in's process dies or the host dies, and end cleanly.", true},
    {"RESTART_AFTER_CRASH", ExtraRule::Flag, block::RestartAfterCrash, 0,
     "Start the plug-in again when its process ends (crash), with the state the host last set or saved; at most 3 times a minute.", true},
    {"EFFSETCHUNK_COMPATIBILITY_OPTION", ExtraRule::Flag, block::EffSetChunkCompatibility, 0,
     "Compatibility mode for plug-ins that mishandle restoring their state.", true},
    {"HANG_TIMEOUT", ExtraRule::Seconds, block::HangTimeout, 0,
     "Seconds a plug-in may leave a call unanswered before its process is ended without asking (0 to 3600); 0 asks after 10 s, and again every 30 s.",
     true},
};

// Whether the line holds the key: these two keys are whole words, followed
// by a blank or "=" ("KEY VALUE", "KEY = VALUE", "KEY=VALUE"); the others
// match as the start of the line, as they always did.
bool holdsKey(const std::string& line, const ExtraKey& k) {
    if (!startsWith(line, k.prefix)) return false;
    if (!k.wholeWord) return true;
    const std::size_t after = std::strlen(k.prefix);
    return after < line.size() && (isBlank(line[after]) || line[after] == '=');
}
std::int32_t maxValueOf(ExtraRule rule) {
    switch (rule) {
    case ExtraRule::Flag: return 1;
    case ExtraRule::Digit: return 9;
    case ExtraRule::Group: return kMaxShareGroup;
    case ExtraRule::Seconds: return kMaxHangTimeout;
    }
    return 1;
}
}  // namespace

std::vector<SettingsKeyInfo> settingsKeys() {
    std::vector<SettingsKeyInfo> keys;
    for (const BooleanOptionRule& o : kBooleanOptions) keys.push_back({o.key, o.defaultValue, o.maxValue, o.comment});
    for (const ExtraKey& k : kExtraKeys) keys.push_back({k.prefix, k.defaultValue, maxValueOf(k.rule), k.comment});
    return keys;
}

std::string settingsLine(const std::string& key, std::int32_t value) {
    // "KEY = VALUE" is read the same by every rule: the option list takes the
    // number after "=", the flags and digits the last character, the group the
    // number after an optional "=".
    return key + " = " + std::to_string(value);
}

bool readExtraKeys(const std::string& path, const PluginBlockView& block) {
    FileCloser file{openForReading(path)};
    if (!file.f) return false;
    LineReader lines(file.f);
    std::string line;
    while (lines.next(line)) {
        // Trailing blanks are invisible in an editor: the value is the last
        // character that shows.
        std::size_t end = line.size();
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        if (end == 0) continue;
        const char last = line[end - 1];
        const std::int32_t v = (last >= '0' && last <= '9') ? last - '0' : 0;
        for (const ExtraKey& k : kExtraKeys) {
            if (!holdsKey(line, k)) continue;
            switch (k.rule) {
            case ExtraRule::Flag:
                block.set(block::ByteField{k.field}, v == 1 ? 1 : 0);
                break;
            case ExtraRule::Digit:
                block.set(block::Int32Field{k.field}, v);
                break;
            case ExtraRule::Group:
            case ExtraRule::Seconds: {
                // The number after the key (an "=" before it is allowed).
                std::size_t i = std::strlen(k.prefix);
                while (i < end && isBlank(line[i])) ++i;
                if (i < end && line[i] == '=') ++i;
                bool digits = false;
                const std::int32_t g = leadingInteger(line.data() + i, end - i, &digits);
                if (digits && g >= 0 && g <= maxValueOf(k.rule)) block.set(block::Int32Field{k.field}, g);
                break;
            }
            }
            break;
        }
    }
    return true;
}

std::string recordedSourcePath(const std::string& settingsPath) {
    FileCloser file{openForReading(settingsPath)};
    if (!file.f) return std::string();
    LineReader lines(file.f);
    std::string line, source;
    while (lines.next(line))
        if (startsWith(line, kSourceTag)) source = line.substr(std::strlen(kSourceTag));
    return source;
}

bool sameFileContent(const std::string& a, const std::string& b) {
    FileCloser x{openForReading(a)}, y{openForReading(b)};
    if (!x.f || !y.f) return false;
    // On the heap: a host may construct its plug-ins on a thread of a small stack.
    std::vector<char> bx(65536), by(65536);
    for (;;) {
        const std::size_t nx = std::fread(bx.data(), 1, bx.size(), x.f);
        const std::size_t ny = std::fread(by.data(), 1, by.size(), y.f);
        if (nx != ny || std::memcmp(bx.data(), by.data(), nx) != 0) return false;
        if (nx < bx.size()) return std::ferror(x.f) == 0 && std::ferror(y.f) == 0;
    }
}

// --- Loading ----------------------------------------------------------------------

std::string upperCaseStem(const std::string& pluginPath) {
    const std::size_t slash = pluginPath.find_last_of("\\/");
    std::string name = slash == std::string::npos ? pluginPath : pluginPath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

EngineSettings loadSettings(const PluginBlockView& b, const std::string& settingsPath) {
    using namespace block;
    EngineSettings s;

    // The defaults of every option and extra key.
    for (const BooleanOptionRule& o : kBooleanOptions) b.set(o.field, o.defaultValue);
    for (const ExtraKey& k : kExtraKeys) {
        if (k.field.width == 1) b.set(ByteField{k.field}, static_cast<std::uint8_t>(k.defaultValue));
        else b.set(Int32Field{k.field}, k.defaultValue);
    }
    b.setFlag(IntegratedGuiMode, !b.flag(UseSeparatedGui));
    b.set(EditorIdleAllowed, 1);
    b.set(EngineIdleHandling, b.get(IntegratedGuiMode));
    b.set(PluginSpecialCase, 0);
    b.set(HostIsKore2, 0);

    const std::string hostProduct = b.text(HostProduct);
    // Host "Kore2" gets names without prefix.
    if (startsWith(hostProduct, "Kore2")) b.set(HostIsKore2, 1);

    // The extra keys, from the same file as the option list.
    readExtraKeys(settingsPath, b);

    // The option lists; a boolean option found in the file sets its field.
    s.booleanOptions = makeBooleanOptionList();
    readOptionList(settingsPath, s.booleanOptions);
    readOptionList(settingsPath, s.floatOptions);
    readOptionList(settingsPath, s.intOptions);
    for (std::size_t i = 0; i < s.booleanOptions.size() && i < kBooleanOptionCount; ++i)
        if (s.booleanOptions[i].found) b.set(kBooleanOptions[i].field, s.booleanOptions[i].value[0]);

    // The integrated GUI mode is the inverse of the separated one.
    b.setFlag(IntegratedGuiMode, !b.flag(UseSeparatedGui));

    // Plug-in special cases by file name: Waves shells share a tarrow of their
    // version's group; one plug-in gets its special case.
    const std::string pluginPath = b.text(PluginPath);
    if (pluginPath.size() > 15) {
        const std::string stem = upperCaseStem(pluginPath);
        std::int32_t group = -1;
        if (startsWith(stem, "WAVESHELL-VST 8")) group = 66;
        else if (startsWith(stem, "WAVESHELL-VST 7")) group = 65;
        else if (startsWith(stem, "WAVESHELL-VST 9")) group = 67;
        else if (startsWith(stem, "WAVESHELL-VST")) group = 68;
        if (group >= 0) {
            b.set(TarrowGroup, group);
            b.set(RunInExistingTarrow, 1);
        }
    }
    if (pluginPath.size() > 12 && startsWith(upperCaseStem(pluginPath), "CHINEELIUQIN"))
        b.set(PluginSpecialCase, 1);

    // Hosts built on Juce embed badly in legacy mode.
    if (startsWith(hostProduct, "Juce VST")) b.set(LegacyIntegratedMode, 0);

    // Editor idle calls are allowed; the engine handles idle in the integrated GUI mode.
    b.set(EditorIdleAllowed, 1);
    b.set(EngineIdleHandling, b.get(IntegratedGuiMode));

    // Automation stays suppressed until effOpen.
    s.sluggishGuiFix = b.flag(AutomationSuppressed);
    b.set(AutomationSuppressed, 1);
    return s;
}

// --- The tarrow's settings path ---------------------------------------------------

std::string settingsFileNameFor(const std::string& pluginPath) {
    const std::size_t slash = pluginPath.find_last_of("\\/");
    std::string name = slash == std::string::npos ? pluginPath : pluginPath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot + 1);
    else name += '.';
    return name + "Kestrix";
}

std::string olderSettingsPathFor(const std::string& pluginPath) {
    const std::size_t slash = pluginPath.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : pluginPath.substr(0, slash + 1);
    return folder + settingsFileNameFor(pluginPath);
}

std::string tarrowSettingsPathIn(const std::string& documentsFolder, const std::string& pluginPath,
                                 int pluginBits) {
    if (pluginBits != 32 && pluginBits != 64) return std::string();
    const char sep = nativePathSeparator();
    std::string root = documentsFolder;
    if (root.empty() || (root.back() != '\\' && root.back() != '/')) root += sep;
    root += "Kestrix";
    root += sep;
    return root + "SettingsFilesFor" + std::to_string(pluginBits) + "BitPlugins" + sep +
           settingsFileNameFor(pluginPath);
}

std::string tarrowSettingsPath(const std::string& pluginPath, int pluginBits) {
    const std::string docs = userDocumentsFolder();
    if (docs.empty() || (pluginBits != 32 && pluginBits != 64)) return std::string();
    const std::string path = tarrowSettingsPathIn(docs, pluginPath, pluginBits);
    // Create <docs>/Kestrix and both subfolders; failures are ignored.
    const std::size_t fileSep = path.find_last_of("\\/");
    const std::string subfolder = path.substr(0, fileSep);
    const std::string kestrix = subfolder.substr(0, subfolder.find_last_of("\\/"));
    makeDirectory(kestrix);
    for (int bits : {32, 64}) {
        const std::string p = tarrowSettingsPathIn(docs, pluginPath, bits);
        makeDirectory(p.substr(0, p.find_last_of("\\/")));
    }
    return path;
}

bool moveOlderSettingsFile(const std::string& pluginPath, const std::string& newPath) {
    if (newPath.empty()) return false;
    return moveFileNoReplace(olderSettingsPathFor(pluginPath), newPath);
}

}  // namespace kx
