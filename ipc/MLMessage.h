// The message sink: every message box of the system goes through here.
//
// mlShowMessage shows a message to the user:
//   Windows: a top-most message box owned by the active window, OK button.
//   Linux:   "[caption] text" on standard error and our own message box
//            drawn with Xlib (MLMessageBox.h) that the call waits for; where
//            no display can be reached, standard error only and the box's
//            default answer (OK; No for a question).
//
// Test switch: when the environment variable KESTRIX_MESSAGE_LOG names a file,
// every message is appended to that file instead and nothing is shown; the call
// never blocks. The variable is read at every call, so a test may set it at run
// time. Each message is one record, written with a single append (the user's
// log's append, MLLog.h) so that several processes may share one log:
//
//     "KXMSG <caption length> <text length>\n" <caption> "\n" <text> "\n"
//
// (lengths in bytes, decimal). Texts may contain line breaks or any byte;
// mlReadMessageLog parses the file back exactly.
//
// Every message, shown or routed, is also a line of the user's log (MLLog.h):
// "message box [<caption>] <text>".
//
// Console diagnostics (printf style) do not come here: they go to standard
// output and the user's log through mlDiagnostic (MLLog.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

// Shows a message box to the user: top-most, owned by the active window
// (Windows); our X11 message box when a display is available, else standard
// error only (Linux). Never on an audio thread: the call waits for the user.
// [any-thread]
void mlShowMessage(const char* text, const char* caption);

// Asks the user a Yes/No question in a message box (top-most, owned by the
// active window; Linux: our X11 message box with the focus on No when a
// display is available, else the answer is No). Routed to the log
// (KESTRIX_MESSAGE_LOG) the question is logged like any message and answered
// No at once. True for Yes.
// Never on an audio thread: the call waits for the user. [any-thread]
bool mlAskYesNo(const char* text, const char* caption);

// Variants for the few message boxes of the system that differ from the default.
enum MLMessageFlags : unsigned {
    kMLMessageDefault = 0,          // top-most, owner = active window, OK button
    kMLMessageNoOwner = 1u << 0,    // no owner window ("ZOVU", the shared-memory boxes)
    kMLMessageNotTopMost = 1u << 1, // not top-most (the shared-memory boxes)
    kMLMessageWarningIcon = 1u << 2 // warning icon (the tarrow's "Error!" boxes)
};
void mlShowMessageEx(const char* text, const char* caption, unsigned flags);

// The name of the environment variable of the test switch.
#define KESTRIX_MESSAGE_LOG_ENV "KESTRIX_MESSAGE_LOG"

// One logged message: first the caption, second the text.
using MLLoggedMessage = std::pair<std::string, std::string>;

// Reads a message log written through KESTRIX_MESSAGE_LOG, in order, as
// (caption, text) pairs. A missing file gives an empty list; a truncated last
// record is ignored.
std::vector<MLLoggedMessage> mlReadMessageLog(const std::string& path);

// Same as mlReadMessageLog (name used by the test code).
inline std::vector<MLLoggedMessage> readMessageLog(const std::string& path) {
    return mlReadMessageLog(path);
}

// Formats a record as it is written to the log (exposed for tests).
std::string mlFormatMessageRecord(const char* text, const char* caption);
