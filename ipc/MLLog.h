// The user's log: one text file per user that the engine, the tarrow and the
// kestrix command append to, so that a user can send what happened.
//
// Where it is:
//   Linux:   $XDG_STATE_HOME/kestrix/kestrix.log, or without XDG_STATE_HOME
//            ~/.local/state/kestrix/kestrix.log (missing folders are made
//            with mode 0700, the file with mode 0600).
//   Windows: %LOCALAPPDATA%\Kestrix\kestrix.log (under Wine inside the prefix).
// The environment variable KESTRIX_LOG changes that, read at every line:
//   unset or empty          the default file above
//   "off", "0" or "none"    no log at all (any letter case)
//   anything else           the path of the file to use (its folder must exist)
//
// Every line is
//   "2026-12-13 07:40:01.123 pid 1234 64-bit <link> <text>\n"
// with the local time, the writing process, its bitness, and the link name the
// line is about or "-". Line breaks and other control characters in the text
// are written as C escapes ("\n", "\t", "\x01"), so that one event is one
// line; a backslash is written as it is (Windows paths stay readable).
//
// Several processes append at once (a host with many links, its tarrows): each
// call is one append-mode write of all its lines (O_APPEND / FILE_APPEND_DATA),
// so lines of different processes never mix and a group of lines written by
// one call stays together.
//
// Size: when the file has grown past kMLLogMaxBytes the writer that notices
// renames it to "<file>.1" (replacing the older generation) and starts a new
// file. Two processes noticing at once may at worst put a line into the old
// generation; neither fails.
//
// Logging never throws, never shows anything, and a log that cannot be opened
// (read-only home, missing folder) is silently skipped. POSIX: a log file or
// log folder that is a symbolic link or not the user's own is skipped the
// same way (nothing is written through it into someone else's file). It does a system call
// and allocates: never call it on an audio thread. [any-thread]
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#define KESTRIX_LOG_ENV "KESTRIX_LOG"

// A file larger than this is moved aside before the next line.
constexpr std::uint64_t kMLLogMaxBytes = 1024 * 1024;

// One line about a link (link null or empty: "-").
void mlLog(const char* link, const char* text);
void mlLogf(const char* link, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Several lines in one write: they stay together in the file.
void mlLogLines(const char* link, const std::vector<std::string>& texts);

// A console diagnostic: printed to standard output exactly as printf would,
// and logged as one line (without the leading and trailing line breaks) about
// the link this thread serves (mlSetThreadLink), or "-".
void mlDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The link the calling thread serves, named in its diagnostics; null or empty
// clears it. The name is copied (at most 63 characters). [any-thread]
void mlSetThreadLink(const char* link);
const char* mlThreadLink();

// Names a link as the calling thread's for the life of the object, then
// restores the one before. [any-thread]; no allocation or system call.
class MLLogLinkScope {
public:
    explicit MLLogLinkScope(const char* link);
    ~MLLogLinkScope();
    MLLogLinkScope(const MLLogLinkScope&) = delete;
    MLLogLinkScope& operator=(const MLLogLinkScope&) = delete;

private:
    char previous_[64];
};

// The file the next line goes to; empty when the log is off or no default
// folder can be found. Makes the default folder when it is missing.
std::string mlLogPath();

// --- The parts, exposed for tests ------------------------------------------

// Whether a KESTRIX_LOG value turns the log off.
bool mlLogValueIsOff(const char* value);
// The line as written (with its line break); timeText is the formatted local time.
std::string mlFormatLogLine(const char* timeText, std::uint32_t processId, int bits, const char* link,
                            const char* text);
// The wall-clock time in milliseconds since 1970 (UTC). [any-thread], no system call
// beyond the clock.
std::int64_t mlUnixTimeMs();
// That time as local time "YYYY-MM-DD hh:mm:ss.mmm", as the lines show it.
std::string mlLogTimeText(std::int64_t unixMs);
inline std::string mlLogTimeText() { return mlLogTimeText(mlUnixTimeMs()); }
// Appends record to the file at path with one append-mode write, first moving
// a file larger than maxBytes to "<path>.1". False when nothing was written.
bool mlAppendLogRecord(const std::string& path, const std::string& record, std::uint64_t maxBytes);
