// OS-independent part of the user's log: the line format, the switch, the
// diagnostics. MLLog_posix.cpp and MLLog_win32.cpp find the default file, read
// the clock and append.
#include "MLLog.h"

#include "MLProcess.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Implemented per OS: the default log file (making its folder), empty when
// there is none.
std::string mlDefaultLogPath();

namespace {

// The thread's link for mlDiagnostic: at most 63 characters plus the terminator.
thread_local char tThreadLink[64] = {0};
static_assert(sizeof tThreadLink == 64, "MLLogLinkScope keeps a copy of the same size");

const char* linkOrDash(const char* link) { return link && *link ? link : "-"; }

// Control characters as C escapes, so that a text stays on one line. A
// backslash stays as it is: Windows paths read as they are.
void appendEscaped(std::string& out, const char* text) {
    // For example, byte 0x1b becomes "\x1b". Bytes from 0x80 up pass unchanged, so UTF-8 survives.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

// A 600-character result first returns n = 600, then is formatted into 601 bytes and cut back to
// 600.
std::string vformat(const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    // A copy is used because args is needed again for the large buffer.
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A formatting error gives an empty text.
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    return big;
}

void writeLines(const char* link, const std::vector<std::string>& texts) {
    try {
        const std::string path = mlLogPath();
        // An empty path means logging is off.
        if (path.empty() || texts.empty()) return;
        const std::string time = mlLogTimeText();
        const std::uint32_t pid = mlCurrentProcessId();
        const int bits = static_cast<int>(sizeof(void*) * 8);
        std::string record;
        // All the lines share one time stamp and are appended as one record.
        for (const std::string& t : texts) record += mlFormatLogLine(time.c_str(), pid, bits, link, t.c_str());
        mlAppendLogRecord(path, record, kMLLogMaxBytes);
    } catch (...) {
        // A log that cannot be written is no reason to fail.
    }
}

}  // namespace

std::int64_t mlUnixTimeMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Case-insensitive: "OFF", "0" and "None" switch the log off. Null is not off.
bool mlLogValueIsOff(const char* value) {
    if (!value) return false;
    std::string v;
    for (const char* p = value; *p; ++p) v += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return v == "off" || v == "0" || v == "none";
}

std::string mlLogPath() {
    try {
        const char* value = std::getenv(KESTRIX_LOG_ENV);
        if (mlLogValueIsOff(value)) return std::string();
        // A non-empty value is the log path itself. Unset or empty selects the default.
        if (value && *value) return value;
        return mlDefaultLogPath();
    } catch (...) {
        return std::string();
    }
}

std::string mlFormatLogLine(const char* timeText, std::uint32_t processId, int bits, const char* link,
                            const char* text) {
    std::string line = timeText ? timeText : "";
    // Time "T", pid 4242, 64 bits, null link and text "hi" give "T pid 4242 64-bit - hi" plus a
    // newline.
    line += " pid " + std::to_string(processId) + " " + std::to_string(bits) + "-bit ";
    appendEscaped(line, linkOrDash(link));
    line += ' ';
    appendEscaped(line, text ? text : "");
    line += '\n';
    return line;
}

void mlLog(const char* link, const char* text) {
    try {
        // A null text is logged as an empty line.
        writeLines(link, std::vector<std::string>(1, text ? text : ""));
    } catch (...) {
    }
}

void mlLogf(const char* link, const char* format, ...) {
    try {
        va_list args;
        va_start(args, format);
        const std::string text = vformat(format, args);
        va_end(args);
        mlLog(link, text.c_str());
    } catch (...) {
    }
}

void mlLogLines(const char* link, const std::vector<std::string>& texts) { writeLines(link, texts); }

void mlDiagnostic(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list forLog;
    va_copy(forLog, args);
    // Standard output gets the text exactly as formatted, before the copy is logged.
    std::vprintf(format, args);
    va_end(args);
    try {
        std::string text = vformat(format, forLog);
        const size_t first = text.find_first_not_of("\r\n");
        const size_t last = text.find_last_not_of("\r\n");
        // Leading and trailing CR/LF are cut, so "\nError! MLApp is not running!" is logged as
        // "Error! MLApp is not running!". Text made only of line breaks becomes empty.
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        mlLog(mlThreadLink(), text.c_str());
    } catch (...) {
    }
    va_end(forLog);
}

void mlSetThreadLink(const char* link) {
    if (!link) link = "";
    // Longer links are cut to 63 characters.
    std::strncpy(tThreadLink, link, sizeof tThreadLink - 1);
    tThreadLink[sizeof tThreadLink - 1] = 0;
}

const char* mlThreadLink() { return tThreadLink; }

MLLogLinkScope::MLLogLinkScope(const char* link) {
    // The whole previous buffer is saved, so nested scopes restore their links in reverse order.
    std::memcpy(previous_, tThreadLink, sizeof previous_);
    mlSetThreadLink(link);
}

MLLogLinkScope::~MLLogLinkScope() { std::memcpy(tThreadLink, previous_, sizeof previous_); }
