// POSIX part of the message sink: the message goes to standard error and to
// our own message box (MLMessageBox.h, drawn with Xlib), which the call waits
// for. Where no display can be reached the box is answered as its default
// (OK; No for a question) and the user's log says so. (Tests that route
// messages to a log never get here: they set KESTRIX_MESSAGE_LOG.)
#include "MLMessage.h"

#include "MLLog.h"
#include "MLMessageBox.h"

#include <stdio.h>

namespace {
// The line on standard error that every message gives, shown or not.
void toStandardError(const char* text, const char* caption) {
    fprintf(stderr, "[%s] %s\n", caption, text);
    fflush(stderr);
}
}  // namespace

void mlShowMessageToUser(const char* text, const char* caption, unsigned flags) {
    toStandardError(text, caption);
    const MLMessageBoxKind kind =
        (flags & kMLMessageWarningIcon) != 0 ? MLMessageBoxKind::Warning : MLMessageBoxKind::Message;
    // (No owner window on X11: kMLMessageNoOwner changes nothing here.)
    if (mlRunMessageBox(text, caption, kind, (flags & kMLMessageNotTopMost) == 0) == MLMessageBoxAnswer::NoDisplay)
        mlLog(mlThreadLink(), "message box not shown: no display");
}

bool mlAskUserYesNo(const char* text, const char* caption) {
    toStandardError(text, caption);
    const MLMessageBoxAnswer answer = mlRunMessageBox(text, caption, MLMessageBoxKind::Question, true);
    if (answer == MLMessageBoxAnswer::NoDisplay) mlLog(mlThreadLink(), "question box not shown: no display");
    return answer == MLMessageBoxAnswer::Yes;
}
