// The message box of the Linux trees: a small window of our own drawn with
// Xlib, shown by the message sink (MLMessage_posix.cpp) for mlShowMessage,
// mlShowMessageEx and mlAskYesNo. No other program is run.
//
// The box:
//  - its title is the caption; the text is drawn line by line, wrapped to a
//    readable width, without the leading line breaks that many texts have;
//  - an OK button, or Yes and No for a question;
//  - Return or space presses the focused button; Tab, Shift+Tab, Left and
//    Right move the focus; Escape and the window manager's close button answer
//    OK for a message and No for a question; a question starts with the focus
//    on No;
//  - it is centred on the screen, asks to be kept above other windows (unless
//    told not to) and is marked as a dialog; a warning shows a warning sign.
//
// It opens a display connection of its own (XOpenDisplay(nullptr)) and closes
// it before it returns, so it never touches a connection of the editor or the
// host. Xlib is loaded when the first box is shown ("libX11.so.6"): the
// programs that never show a box on a display (the kestrix command on a
// server) do not need it. Where no display can be reached (DISPLAY unset or
// empty, Xlib missing, XOpenDisplay fails) nothing is shown and the answer is
// MLMessageBoxAnswer::NoDisplay.
//
// The layout is a pure function (mlLayoutMessageBox) of the text and the
// font's measures, so that tests can compute where the box drew its text and
// its buttons.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class MLMessageBoxKind { Message, Warning, Question };
enum class MLMessageBoxAnswer { NoDisplay, Ok, Yes, No };

// Shows the box and waits until the user answers it: Ok for a message or a
// warning, Yes or No for a question; NoDisplay when none could be shown.
// [any-thread] but never an audio thread: the call waits for the user.
MLMessageBoxAnswer mlRunMessageBox(const char* text, const char* caption, MLMessageBoxKind kind, bool topMost);

// The text the box shows: the text without its leading line breaks.
std::string mlMessageBoxBody(const std::string& text);

// The core X fonts the box tries, in order (the first that loads is used;
// without any, the server's default font). The last, "fixed", is built into
// every X server.
const std::vector<std::string>& mlMessageBoxFontNames();

// A rectangle in the box's window coordinates.
struct MLBoxRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// What the layout needs to know of the font and the screen.
struct MLMessageBoxMetrics {
    int ascent = 0;                                   // pixels above the baseline
    int descent = 0;                                  // pixels below it
    std::function<int(const std::string&)> textWidth; // width of one line (UTF-8) in pixels
    int screenWidth = 0;
    int screenHeight = 0;
};

struct MLMessageBoxLayout {
    int width = 0, height = 0;       // the window's inside
    MLBoxRect icon;                  // the warning sign (empty without one)
    MLBoxRect textArea;              // every line lies inside it
    std::vector<std::string> lines;  // the text, wrapped (UTF-8)
    int lineHeight = 0;
    int textX = 0;                   // where every line starts
    int firstBaseline = 0;           // baseline of lines[0]; line i at firstBaseline + i * lineHeight
    std::vector<std::string> labels; // the buttons, left to right: "OK", or "Yes" and "No"
    std::vector<MLBoxRect> buttons;  // their rectangles, same order
    int defaultButton = 0;           // the button focused first (No for a question)
    int cancelButton = 0;            // the button of Escape and the close button
};

// Lays out the box for a text (already without its leading line breaks, see
// mlMessageBoxBody). Lines break at the text's line breaks and, where a line
// is too wide, at spaces (a word wider than the line is broken anywhere);
// lines that would not fit on the screen end with "...".
MLMessageBoxLayout mlLayoutMessageBox(const std::string& body, MLMessageBoxKind kind, const MLMessageBoxMetrics& metrics);
