// POSIX part of the message sink: for the user, the message goes to
// standard error and, when a display is available
// (DISPLAY or WAYLAND_DISPLAY set), also to a small dialog shown by the first
// of zenity, kdialog or xmessage that is installed. Like a message box, the
// call returns when the dialog is closed. Without any of them, standard error
// only. (Tests never get here: they set KESTRIX_MESSAGE_LOG.)
#include "MLMessage.h"

#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {
// Runs the program found on PATH and waits for it; false if it could not
// run. exitCode: the program's exit status, where wanted.
bool runDialog(const std::vector<std::string>& argv, int* exitCode = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 127: the program was not found or could not start.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}
}  // namespace

void mlShowMessageToUser(const char* text, const char* caption, unsigned flags) {
    fprintf(stderr, "[%s] %s\n", caption, text);
    fflush(stderr);
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (!(display && *display) && !(wayland && *wayland)) return;
    const bool warning = (flags & kMLMessageWarningIcon) != 0;
    // The dialog body leaves out the leading line breaks that many texts have
    // (xmessage sizes its window without them); standard error has them all.
    std::string body = text;
    body.erase(0, body.find_first_not_of("\r\n") == std::string::npos ? body.size()
                                                                      : body.find_first_not_of("\r\n"));
    if (runDialog({"zenity", warning ? "--warning" : "--info", "--no-markup", "--title", caption, "--text", body}))
        return;
    if (runDialog({"kdialog", "--title", caption, warning ? "--sorry" : "--msgbox", body})) return;
    runDialog({"xmessage", "-center", "-title", caption, "-buttons", "OK:0", body});
}

bool mlAskUserYesNo(const char* text, const char* caption) {
    fprintf(stderr, "[%s] %s\n", caption, text);
    fflush(stderr);
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (!(display && *display) && !(wayland && *wayland)) return false;  // no one to ask
    std::string body = text;
    const std::size_t first = body.find_first_not_of("\r\n");
    body.erase(0, first == std::string::npos ? body.size() : first);
    // Each answers 0 for Yes.
    int code = -1;
    if (runDialog({"zenity", "--question", "--no-markup", "--title", caption, "--text", body}, &code)) return code == 0;
    if (runDialog({"kdialog", "--title", caption, "--yesno", body}, &code)) return code == 0;
    if (runDialog({"xmessage", "-center", "-title", caption, "-buttons", "Yes:0,No:1", "-default", "No", body}, &code))
        return code == 0;
    return false;
}
