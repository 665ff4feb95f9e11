// The message box's text and layout: pure functions of the text and the
// font's measures (no display), so that tests can compute them too.
#include "MLMessageBox.h"

#include <algorithm>

namespace {
constexpr int kMargin = 12;        // around everything
constexpr int kIconSize = 32;      // the warning sign
constexpr int kIconGap = 12;       // between the sign and the text
constexpr int kLineGap = 2;        // between two lines
constexpr int kButtonGap = 16;     // between the text and the buttons
constexpr int kButtonSpacing = 12; // between two buttons
constexpr int kButtonMinWidth = 72;
constexpr int kLineChars = 72;     // the wrapping width, in widths of "0"
constexpr int kMinLineChars = 16;
const char* const kEllipsis = "...";

// The byte after the UTF-8 character that starts at i.
std::size_t nextChar(const std::string& s, std::size_t i) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Breaks one paragraph (no line breaks in it) into lines of at most maxWidth.
void wrapParagraph(std::string p, int maxWidth, const std::function<int(const std::string&)>& width,
                   std::vector<std::string>& out) {
    if (p.empty()) {
        out.emplace_back();
        return;
    }
    while (!p.empty()) {
        if (width(p) <= maxWidth) {
            out.push_back(trimRight(p));
            return;
        }
        // The longest prefix that ends before a space and fits.
        std::size_t cut = std::string::npos;
        for (std::size_t s = p.find(' ', 1); s != std::string::npos; s = p.find(' ', s + 1)) {
            if (width(trimRight(p.substr(0, s))) > maxWidth) break;
            cut = s;
        }
        std::size_t rest;
        if (cut != std::string::npos && !trimRight(p.substr(0, cut)).empty()) {
            out.push_back(trimRight(p.substr(0, cut)));
            rest = cut;
            while (rest < p.size() && p[rest] == ' ') ++rest;
        } else {
            // A word wider than the line: as many characters as fit (at least one).
            std::size_t end = nextChar(p, 0);
            for (std::size_t next = nextChar(p, end); end < p.size() && width(p.substr(0, next)) <= maxWidth;
                 next = nextChar(p, next))
                end = next;
            out.push_back(p.substr(0, end));
            rest = end;
        }
        p.erase(0, rest);
    }
}
}  // namespace

std::string mlMessageBoxBody(const std::string& text) {
    const std::size_t first = text.find_first_not_of("\r\n");
    return first == std::string::npos ? std::string() : text.substr(first);
}

const std::vector<std::string>& mlMessageBoxFontNames() {
    static const std::vector<std::string> names = {
        "-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-iso10646-1",  // with xfonts-base: Unicode
        "fixed",                                                       // every server has it
    };
    return names;
}

MLMessageBoxLayout mlLayoutMessageBox(const std::string& body, MLMessageBoxKind kind, const MLMessageBoxMetrics& m) {
    MLMessageBoxLayout l;
    const auto width = [&m](const std::string& s) { return m.textWidth ? std::max(0, m.textWidth(s)) : 0; };
    const int charWidth = std::max(1, width("0"));
    const int fontHeight = std::max(1, m.ascent + m.descent);
    l.lineHeight = fontHeight + kLineGap;

    if (kind == MLMessageBoxKind::Warning) l.icon = MLBoxRect{kMargin, kMargin, kIconSize, kIconSize};
    l.textX = l.icon.width > 0 ? kMargin + kIconSize + kIconGap : kMargin;

    // Buttons.
    l.labels = kind == MLMessageBoxKind::Question ? std::vector<std::string>{"Yes", "No"}
                                                  : std::vector<std::string>{"OK"};
    l.defaultButton = l.cancelButton = static_cast<int>(l.labels.size()) - 1;
    int buttonWidth = kButtonMinWidth;
    for (const std::string& label : l.labels) buttonWidth = std::max(buttonWidth, width(label) + 2 * kMargin);
    const int buttonHeight = fontHeight + 12;
    const int buttonsWidth =
        static_cast<int>(l.labels.size()) * buttonWidth + (static_cast<int>(l.labels.size()) - 1) * kButtonSpacing;

    // The wrapping width: a readable line, narrower on a small screen.
    int maxWidth = kLineChars * charWidth;
    if (m.screenWidth > 0) maxWidth = std::min(maxWidth, m.screenWidth * 3 / 4 - l.textX - kMargin);
    maxWidth = std::max(maxWidth, kMinLineChars * charWidth);

    std::string text;
    for (char c : body) {
        if (c == '\t') text += "    ";
        else if (c != '\r') text += c;
    }
    for (std::size_t start = 0;;) {
        const std::size_t eol = text.find('\n', start);
        wrapParagraph(text.substr(start, eol == std::string::npos ? std::string::npos : eol - start), maxWidth, width,
                      l.lines);
        if (eol == std::string::npos) break;
        start = eol + 1;
    }
    while (l.lines.size() > 1 && l.lines.back().empty()) l.lines.pop_back();

    // As many lines as the screen holds.
    if (m.screenHeight > 0) {
        const int room = m.screenHeight * 3 / 4 - 2 * kMargin - kButtonGap - buttonHeight;
        const std::size_t maxLines = static_cast<std::size_t>(std::max(1, room / l.lineHeight));
        if (l.lines.size() > maxLines) {
            l.lines.resize(maxLines);
            std::string& last = l.lines.back();
            while (!last.empty() && width(last + kEllipsis) > maxWidth) last.erase(last.size() - 1);
            while (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xC0) == 0x80) last.pop_back();
            if (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xC0) == 0xC0) last.pop_back();
            last += kEllipsis;
        }
    }

    int textWidth = 0;
    for (const std::string& line : l.lines) textWidth = std::max(textWidth, width(line));
    const int textHeight = static_cast<int>(l.lines.size()) * l.lineHeight;
    const int contentHeight = std::max(textHeight, l.icon.height);
    l.textArea = MLBoxRect{l.textX, kMargin + (contentHeight - textHeight) / 2, textWidth, textHeight};
    l.firstBaseline = l.textArea.y + kLineGap / 2 + m.ascent;

    l.width = std::max({l.textX + textWidth + kMargin, buttonsWidth + 2 * kMargin, 200});
    const int buttonsY = kMargin + contentHeight + kButtonGap;
    l.height = buttonsY + buttonHeight + kMargin;
    const int buttonsX = (l.width - buttonsWidth) / 2;
    for (std::size_t i = 0; i < l.labels.size(); ++i)
        l.buttons.push_back(
            MLBoxRect{buttonsX + static_cast<int>(i) * (buttonWidth + kButtonSpacing), buttonsY, buttonWidth, buttonHeight});
    return l;
}
