// The message box drawn with Xlib (Linux trees): see MLMessageBox.h.
// Xlib is loaded at the first box (dlopen), its functions called through a
// table, so that the programs linking the IPC layer need no X library.
#include "MLMessageBox.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace {

// The Xlib functions the box calls.
#define KX_XLIB_FUNCTIONS(X)                                                                          \
    X(XOpenDisplay) X(XCloseDisplay) X(XDefaultScreen) X(XRootWindow) X(XDisplayWidth) X(XDisplayHeight) \
    X(XDefaultColormap) X(XBlackPixel) X(XWhitePixel) X(XDefaultGC) X(XGContextFromGC)                 \
    X(XCreateSimpleWindow) X(XDestroyWindow) X(XSelectInput) X(XMapRaised) X(XFlush) X(XNextEvent)      \
    X(XInternAtom) X(XChangeProperty) X(XSetWMProtocols) X(XStoreName) X(XAllocSizeHints)              \
    X(XSetWMNormalHints) X(XAllocClassHint) X(XSetClassHint) X(XFree) X(XSetInputFocus)                \
    X(XCreateGC) X(XFreeGC) X(XSetForeground) X(XSetFont) X(XAllocColor) X(XLoadQueryFont)             \
    X(XQueryFont) X(XFreeFont) X(XFreeFontInfo) X(XTextWidth16) X(XDrawString16) X(XFillRectangle)     \
    X(XDrawRectangle) X(XFillPolygon) X(XDrawLines) X(XLookupKeysym)

// Holds one pointer per name in KX_XLIB_FUNCTIONS, each typed with decltype of the real
// declaration, so calls through the table are checked like direct calls.
struct Xlib {
    bool loaded = false;
#define KX_XLIB_POINTER(name) decltype(&::name) name = nullptr;
    KX_XLIB_FUNCTIONS(KX_XLIB_POINTER)
#undef KX_XLIB_POINTER
};

// Loads Xlib once per process; the library stays loaded (the engine and the
// tarrow link it anyway).
const Xlib& xlib() {
    // A function-local static initialised by a lambda runs once per process, thread-safely, so the
    // dlopen happens at the first box only.
    static const Xlib table = [] {
        Xlib t;
        // RTLD_NOW resolves every symbol at load time and RTLD_LOCAL keeps Xlib's symbols out of
        // the global namespace. When the library is missing, the default table (loaded false) is
        // kept, and later boxes do not retry.
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return t;
        bool all = true;
#define KX_XLIB_LOAD(name)                                                          \
    t.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));                \
    all = all && t.name != nullptr;
        // Expands to one dlsym per listed name; all stays true only if none came back null, so a
        // partly resolved table is never reported as loaded.
        KX_XLIB_FUNCTIONS(KX_XLIB_LOAD)
#undef KX_XLIB_LOAD
        t.loaded = all;
        return t;
    }();
    return table;
}

// UTF-8 to the font's two-byte characters; bytes that are no UTF-8 are taken
// as Latin-1, characters the font does not cover become '?'.
std::vector<XChar2b> glyphs(const XFontStruct* font, const std::string& s) {
    std::vector<XChar2b> out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned long cp = c;
        std::size_t len = 1;
        // Only 0xC2 to 0xF4 can start a valid multi-byte sequence; other bytes stay single Latin-1
        // characters. Example: "é" as C3 A9 gives need 2, v = 0x03, then (0x03 << 6) | 0x29 =
        // 0xE9.
        if (c >= 0xC2 && c <= 0xF4) {
            const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            unsigned long v = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            std::size_t k = 1;
            // Stops at the end of the string or at the first byte that is not a continuation
            // (10xxxxxx); then k < need, the lead byte is taken alone as Latin-1, and the
            // following bytes are decoded on their own.
            for (; k < need && i + k < s.size(); ++k) {
                const unsigned char cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) break;
                v = (v << 6) | (cc & 0x3F);
            }
            if (k == need) {
                cp = v;
                len = need;
            }
        }
        i += len;
        // Splits the code point into the XChar2b row (byte1) and column (byte2); a one-byte font
        // has row range 0 to 0, so only code points up to 0xFF pass the check below.
        unsigned hi = static_cast<unsigned>(cp >> 8), lo = static_cast<unsigned>(cp & 0xFF);
        // Code points above 0xFFFF cannot be written in two bytes; these and any code outside the
        // font's row or column range are drawn as '?' in row 0.
        if (cp > 0xFFFF || hi < font->min_byte1 || hi > font->max_byte1 || lo < font->min_char_or_byte2 ||
            lo > font->max_char_or_byte2) {
            hi = 0;
            lo = '?';
        }
        XChar2b g;
        g.byte1 = static_cast<unsigned char>(hi);
        g.byte2 = static_cast<unsigned char>(lo);
        out.push_back(g);
    }
    return out;
}

// Allocates the closest colour to a 0xRRGGBB value in the default colormap, or returns fallback
// when XAllocColor fails.
unsigned long colour(const Xlib& x, Display* d, unsigned rgb, unsigned long fallback) {
    XColor c;
    std::memset(&c, 0, sizeof c);
    // Widens each 8-bit channel to X's 16-bit range: 0xE8 * 0x101 = 0xE8E8, and 0xFF becomes
    // exactly 0xFFFF.
    c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
    c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
    c.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
    c.flags = DoRed | DoGreen | DoBlue;
    return x.XAllocColor(d, x.XDefaultColormap(d, x.XDefaultScreen(d)), &c) ? c.pixel : fallback;
}

// One box on its own connection.
class Box {
public:
    // The display stays owned by the caller, which closes it after the box is destroyed.
    Box(const Xlib& x, Display* d) : x_(x), d_(d), screen_(x.XDefaultScreen(d)) {}
    // A font from XLoadQueryFont is unloaded with XFreeFont; the default GC's font from XQueryFont
    // is only client-side info and is released with XFreeFontInfo, leaving the server's font in
    // place.
    ~Box() {
        if (gc_) x_.XFreeGC(d_, gc_);
        if (window_) x_.XDestroyWindow(d_, window_);
        if (font_ && fontLoaded_) x_.XFreeFont(d_, font_);
        else if (font_) x_.XFreeFontInfo(nullptr, font_, 1);
    }
    // Not copyable: the destructor frees server resources that a copy would free twice.
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    // Shows the box and returns the index of the button that answered it;
    // -1 when it could not be made.
    int run(const std::string& text, const char* caption, MLMessageBoxKind kind, bool topMost);

private:
    // Measures with the same glyph conversion that drawText uses, so measured and drawn widths
    // agree; empty text is 0 without a server call.
    int width(const std::string& s) const {
        std::vector<XChar2b> g = glyphs(font_, s);
        return g.empty() ? 0 : x_.XTextWidth16(font_, g.data(), static_cast<int>(g.size()));
    }
    void drawText(int px, int py, const std::string& s) {
        std::vector<XChar2b> g = glyphs(font_, s);
        if (!g.empty()) x_.XDrawString16(d_, window_, gc_, px, py, g.data(), static_cast<int>(g.size()));
    }
    bool loadFont();
    void makeWindow(const char* caption, bool topMost);
    void paint();
    void drawWarningSign();

    const Xlib& x_;
    Display* d_;
    int screen_;
    Window window_ = 0;
    GC gc_ = nullptr;
    XFontStruct* font_ = nullptr;
    bool fontLoaded_ = false;  // XLoadQueryFont (else XQueryFont of the default GC's font)
    MLMessageBoxLayout layout_;
    // Index of the keyboard-focused button; run starts it at the layout's default button.
    int focus_ = 0;
    int pressed_ = -1;  // the button the mouse went down on
    // Pixel values that run allocates before the window exists; makeWindow already uses ink_ and
    // face_.
    unsigned long ink_ = 0, face_ = 0, button_ = 0, buttonDown_ = 0, border_ = 0, signFill_ = 0;
};

// Keeps the first name from mlMessageBoxFontNames that the server has; failing all, it takes the
// default GC's font metrics. False only when that query fails too, and run then gives up.
bool Box::loadFont() {
    for (const std::string& name : mlMessageBoxFontNames()) {
        font_ = x_.XLoadQueryFont(d_, name.c_str());
        if (font_) {
            fontLoaded_ = true;
            return true;
        }
    }
    font_ = x_.XQueryFont(d_, x_.XGContextFromGC(x_.XDefaultGC(d_, screen_)));
    return font_ != nullptr;
}

// Needs layout_ and the colours first. Centres the window, at 0 on an axis where the box is larger
// than the screen: with sw 1920 and w 400, px = 760.
void Box::makeWindow(const char* caption, bool topMost) {
    const Window root = x_.XRootWindow(d_, screen_);
    const int sw = x_.XDisplayWidth(d_, screen_), sh = x_.XDisplayHeight(d_, screen_);
    const int w = layout_.width, h = layout_.height;
    const int px = sw > w ? (sw - w) / 2 : 0, py = sh > h ? (sh - h) / 2 : 0;
    window_ = x_.XCreateSimpleWindow(d_, root, px, py, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                     ink_, face_);

    // Title: WM_NAME, and _NET_WM_NAME in UTF-8.
    x_.XStoreName(d_, window_, caption);
    // WM_NAME from XStoreName is a STRING property, so the caption's UTF-8 bytes are also stored
    // as _NET_WM_NAME for window managers that read that.
    const Atom utf8 = x_.XInternAtom(d_, "UTF8_STRING", False);
    x_.XChangeProperty(d_, window_, x_.XInternAtom(d_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(caption), static_cast<int>(std::strlen(caption)));
    // A dialog, above the others, of fixed size, where it was put.
    Atom dialog = x_.XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    // With format 32, Xlib reads the data as an array of long, so the single Atom is passed by
    // address.
    x_.XChangeProperty(d_, window_, x_.XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                       PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
    if (topMost) {
        Atom above = x_.XInternAtom(d_, "_NET_WM_STATE_ABOVE", False);
        x_.XChangeProperty(d_, window_, x_.XInternAtom(d_, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                           reinterpret_cast<unsigned char*>(&above), 1);
    }
    // Equal minimum and maximum sizes keep the box from being resized; USPosition asks the window
    // manager to keep the centred position.
    if (XSizeHints* hints = x_.XAllocSizeHints()) {
        hints->flags = PPosition | USPosition | PMinSize | PMaxSize;
        hints->x = px;
        hints->y = py;
        hints->min_width = hints->max_width = w;
        hints->min_height = hints->max_height = h;
        x_.XSetWMNormalHints(d_, window_, hints);
        x_.XFree(hints);
    }
    if (XClassHint* cls = x_.XAllocClassHint()) {
        char name[] = "kestrix-message", klass[] = "Kestrix";
        cls->res_name = name;
        cls->res_class = klass;
        x_.XSetClassHint(d_, window_, cls);
        x_.XFree(cls);
    }
    // Makes the title-bar close arrive as a ClientMessage, which run answers like Escape.
    Atom deleteWindow = x_.XInternAtom(d_, "WM_DELETE_WINDOW", False);
    x_.XSetWMProtocols(d_, window_, &deleteWindow, 1);

    // StructureNotifyMask delivers the ReparentNotify that run takes as the sign of a window
    // manager.
    x_.XSelectInput(d_, window_,
                    ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    gc_ = x_.XCreateGC(d_, window_, 0, nullptr);
    // A fresh GC already draws with the server's default font, the one the XQueryFont fallback
    // measured, so only a loaded font needs setting.
    if (fontLoaded_) x_.XSetFont(d_, gc_, font_->fid);
}

// The fourth point repeats the first so that XDrawLines closes the outline, while XFillPolygon
// fills only the first three.
void Box::drawWarningSign() {
    const MLBoxRect& r = layout_.icon;
    XPoint tri[4] = {{static_cast<short>(r.x + r.width / 2), static_cast<short>(r.y)},
                     {static_cast<short>(r.x + r.width - 1), static_cast<short>(r.y + r.height - 1)},
                     {static_cast<short>(r.x), static_cast<short>(r.y + r.height - 1)},
                     {static_cast<short>(r.x + r.width / 2), static_cast<short>(r.y)}};
    x_.XSetForeground(d_, gc_, signFill_);
    x_.XFillPolygon(d_, window_, gc_, tri, 3, Convex, CoordModeOrigin);
    x_.XSetForeground(d_, gc_, ink_);
    x_.XDrawLines(d_, window_, gc_, tri, 4, CoordModeOrigin);
    // The "!": a bar and a dot.
    const int cx = r.x + r.width / 2 - 1;
    // A 3-pixel bar, one pixel left of centre, over the middle third of the height; the dot is a
    // 3x3 square 8 pixels above the bottom.
    x_.XFillRectangle(d_, window_, gc_, cx, r.y + r.height / 3, 3, static_cast<unsigned>(r.height / 3));
    x_.XFillRectangle(d_, window_, gc_, cx, r.y + r.height - 8, 3, 3);
}

// Redraws everything from layout_, focus_ and pressed_, since nothing is kept offscreen; it is
// called at the last Expose and after every change of focus or press.
void Box::paint() {
    x_.XSetForeground(d_, gc_, face_);
    x_.XFillRectangle(d_, window_, gc_, 0, 0, static_cast<unsigned>(layout_.width),
                      static_cast<unsigned>(layout_.height));
    if (layout_.icon.width > 0) drawWarningSign();
    x_.XSetForeground(d_, gc_, ink_);
    // Line i sits on baseline firstBaseline + i * lineHeight: with 20 and 16, lines fall at 20,
    // 36, 52.
    for (std::size_t i = 0; i < layout_.lines.size(); ++i)
        drawText(layout_.textX, layout_.firstBaseline + static_cast<int>(i) * layout_.lineHeight, layout_.lines[i]);
    for (std::size_t i = 0; i < layout_.buttons.size(); ++i) {
        const MLBoxRect& b = layout_.buttons[i];
        // The pressed button gets the darker fill and its label moves one pixel right and down.
        const bool down = pressed_ == static_cast<int>(i);
        x_.XSetForeground(d_, gc_, down ? buttonDown_ : button_);
        x_.XFillRectangle(d_, window_, gc_, b.x, b.y, static_cast<unsigned>(b.width), static_cast<unsigned>(b.height));
        const bool focused = focus_ == static_cast<int>(i);
        x_.XSetForeground(d_, gc_, focused ? ink_ : border_);
        // Width - 1 and height - 1, since XDrawRectangle's outline covers width + 1 by height + 1
        // pixels.
        x_.XDrawRectangle(d_, window_, gc_, b.x, b.y, static_cast<unsigned>(b.width - 1),
                          static_cast<unsigned>(b.height - 1));
        if (focused)  // the focus: a second, inner frame
            x_.XDrawRectangle(d_, window_, gc_, b.x + 1, b.y + 1, static_cast<unsigned>(b.width - 3),
                              static_cast<unsigned>(b.height - 3));
        x_.XSetForeground(d_, gc_, ink_);
        const std::string& label = layout_.labels[i];
        const int fontHeight = font_->ascent + font_->descent;
        // Centres the label by its measured width and by ascent plus descent: with height 30,
        // ascent 12 and descent 3, the baseline is b.y + 7 + 12 = b.y + 19.
        drawText(b.x + (b.width - width(label)) / 2 + (down ? 1 : 0),
                 b.y + (b.height - fontHeight) / 2 + font_->ascent + (down ? 1 : 0), label);
    }
    x_.XFlush(d_);
}

// Order matters: font, colours, then layout (which measures with the font), then the window (which
// needs layout sizes and colours). Returns the chosen button, the cancel button on Escape or
// close, -1 only without a font.
int Box::run(const std::string& text, const char* caption, MLMessageBoxKind kind, bool topMost) {
    if (!loadFont()) return -1;
    ink_ = x_.XBlackPixel(d_, screen_);
    const unsigned long white = x_.XWhitePixel(d_, screen_);
    face_ = colour(x_, d_, 0xE8E8E8, white);
    button_ = colour(x_, d_, 0xF6F6F6, white);
    buttonDown_ = colour(x_, d_, 0xC4C4C4, white);
    border_ = colour(x_, d_, 0x808080, ink_);
    signFill_ = colour(x_, d_, 0xF2C200, white);

    MLMessageBoxMetrics metrics;
    metrics.ascent = font_->ascent;
    metrics.descent = font_->descent;
    // Text widths for the layout come from the very font the box draws with.
    metrics.textWidth = [this](const std::string& s) { return width(s); };
    metrics.screenWidth = x_.XDisplayWidth(d_, screen_);
    metrics.screenHeight = x_.XDisplayHeight(d_, screen_);
    layout_ = mlLayoutMessageBox(mlMessageBoxBody(text), kind, metrics);
    focus_ = layout_.defaultButton;

    makeWindow(caption, topMost);
    // Interning the same name on one display yields the same atom that makeWindow registered, so
    // ClientMessage data can be compared with it.
    const Atom protocols = x_.XInternAtom(d_, "WM_PROTOCOLS", False);
    const Atom deleteWindow = x_.XInternAtom(d_, "WM_DELETE_WINDOW", False);
    x_.XMapRaised(d_, window_);
    x_.XFlush(d_);

    const int count = static_cast<int>(layout_.buttons.size());
    bool managed = false;  // a window manager took the window (it gives the focus)
    bool focusAsked = false;
    // Blocks in XNextEvent; the loop ends only by returning an answer.
    for (;;) {
        XEvent e;
        x_.XNextEvent(d_, &e);
        switch (e.type) {
        case ReparentNotify:
            managed = true;
            break;
        case Expose:
            if (!focusAsked && !managed) {
                // No window manager: take the keyboard focus ourselves. The
                // window is viewable here (it gets exposures), so this
                // cannot fail.
                x_.XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
                focusAsked = true;
            }
            // count is the number of Expose events still queued for this exposure; painting only
            // at 0 avoids one full redraw per exposed rectangle.
            if (e.xexpose.count == 0) paint();
            break;
        case KeyPress: {
            // Index 0 gives the unshifted keysym, which is why Shift+Tab is recognised by
            // ShiftMask as well as by XK_ISO_Left_Tab.
            const KeySym key = x_.XLookupKeysym(&e.xkey, 0);
            const bool back = key == XK_Left || key == XK_ISO_Left_Tab || (key == XK_Tab && (e.xkey.state & ShiftMask));
            if (key == XK_Return || key == XK_KP_Enter || key == XK_space) return focus_;
            if (key == XK_Escape) return layout_.cancelButton;
            // Focus wraps around: with 3 buttons, back from 0 gives (0 + 3 - 1) % 3 = 2, forward
            // from 2 gives 0. Other keys change nothing and cause no repaint.
            if (back) focus_ = (focus_ + count - 1) % count;
            else if (key == XK_Tab || key == XK_Right) focus_ = (focus_ + 1) % count;
            else break;
            paint();
            break;
        }
        case ButtonPress:
            // Only the left button counts; pressed_ stays -1 when the press hits no button.
            if (e.xbutton.button != Button1) break;
            for (int i = 0; i < count; ++i)
                if (layout_.buttons[i].contains(e.xbutton.x, e.xbutton.y)) pressed_ = i;
            if (pressed_ >= 0) {
                focus_ = pressed_;
                paint();
            }
            break;
        case ButtonRelease:
            // The answer comes on release, and only over the button the press began on; released
            // elsewhere, the press is dropped and the button redrawn up.
            if (e.xbutton.button != Button1 || pressed_ < 0) break;
            if (layout_.buttons[pressed_].contains(e.xbutton.x, e.xbutton.y)) return pressed_;
            pressed_ = -1;
            paint();
            break;
        case ClientMessage:
            // The window manager's close request, registered in makeWindow, is answered like
            // Escape.
            if (e.xclient.message_type == protocols && e.xclient.format == 32 &&
                static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow)
                return layout_.cancelButton;
            break;
        default:
            break;
        }
    }
}

}  // namespace

// Returns NoDisplay without loading Xlib when DISPLAY is unset or empty, and also when Xlib cannot
// be loaded, the display cannot be opened or no font is found; otherwise blocks until answered.
MLMessageBoxAnswer mlRunMessageBox(const char* text, const char* caption, MLMessageBoxKind kind, bool topMost) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return MLMessageBoxAnswer::NoDisplay;
    const Xlib& x = xlib();
    if (!x.loaded) return MLMessageBoxAnswer::NoDisplay;
    // A null name makes XOpenDisplay use DISPLAY.
    Display* d = x.XOpenDisplay(nullptr);
    if (!d) return MLMessageBoxAnswer::NoDisplay;
    int button;
    {
        // The inner scope destroys the Box, freeing its GC, window and font, while the connection
        // it needs is still open.
        Box box(x, d);
        button = box.run(text ? text : "", caption ? caption : "", kind, topMost);
    }
    x.XCloseDisplay(d);
    if (button < 0) return MLMessageBoxAnswer::NoDisplay;
    // Any button of a non-question box counts as Ok; for a question, button 0 is Yes and any other
    // No.
    if (kind != MLMessageBoxKind::Question) return MLMessageBoxAnswer::Ok;
    return button == 0 ? MLMessageBoxAnswer::Yes : MLMessageBoxAnswer::No;
}
