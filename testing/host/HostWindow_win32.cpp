/*
 * Implements a test host window for the Win32 platform. It creates a framed top-level window whose
 * client area has the requested size, pumps the thread's messages, and synthesizes mouse and
 * keyboard input through the system input queue. The window procedure marks a close request with a
 * window property and appends printable typed characters to the string whose address create stores
 * in the window's user data. pump turns that property into a closed state that stays set. The
 * remaining members query any window by handle: its children, the top-level windows, geometry,
 * styles and a screen capture of its client area, which canCapture checks once by painting a probe
 * window.
 */
#include "HostWindow.h"

#include <windows.h>

namespace kxhost {
namespace {

// The host window and every child made by createChild share this class, so both go through
// hostProc.
const char kClassName[] = "KxHostWindow";

HWND hwnd(WindowHandle w) { return reinterpret_cast<HWND>(w); }
WindowHandle handleOf(HWND w) { return reinterpret_cast<WindowHandle>(w); }

// Returning 0 for WM_CLOSE keeps DefWindowProcA from destroying the window, and pump later reads
// the property. Characters 32 to 126 are kept only when the window's user data holds a string.
// create sets that for the host window alone, so children, and messages arriving during
// CreateWindowExA, keep nothing.
LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        SetPropA(window, "KxClosed", reinterpret_cast<HANDLE>(1));
        return 0;
    }
    // A click in the host's own area takes the keyboard; what it types is kept.
    if (message == WM_LBUTTONDOWN) SetFocus(window);
    if (message == WM_CHAR && wParam >= 32 && wParam <= 126) {
        if (auto* typed = reinterpret_cast<std::string*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
            *typed += static_cast<char>(wParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// EnumChildWindows visits every descendant, so comparing GetParent with the pair's window keeps
// direct children only. Returning TRUE continues the walk.
BOOL CALLBACK collectChild(HWND child, LPARAM context) {
    auto* c = reinterpret_cast<std::pair<HWND, std::vector<WindowHandle>*>*>(context);
    if (GetParent(child) == c->first) c->second->push_back(handleOf(child));
    return TRUE;
}

// Collects every top-level window, of any process, in enumeration order.
BOOL CALLBACK collectTop(HWND window, LPARAM context) {
    reinterpret_cast<std::vector<WindowHandle>*>(context)->push_back(handleOf(window));
    return TRUE;
}

}  // namespace

HostWindow::~HostWindow() { destroy(); }

// RegisterClassA fails on every call after the first; its result is ignored because the class
// stays registered. AdjustWindowRect grows the rectangle by the frame, so the client area rather
// than the outer window is width by height. WS_CLIPCHILDREN keeps the black background from
// painting over embedded children.
bool HostWindow::create(int width, int height, const char* title) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);
    RECT r = {0, 0, width, height};
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    AdjustWindowRect(&r, style, FALSE);
    HWND w = CreateWindowExA(0, kClassName, title, style, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) return false;
    // Typed text is kept only from this point on, and typed_ must outlive the window.
    SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&typed_));
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    window_ = handleOf(w);
    return true;
}

// Zeroing window_ makes a second call, such as the destructor's after an explicit destroy, do
// nothing.
void HostWindow::destroy() {
    if (!window_) return;
    DestroyWindow(hwnd(window_));
    window_ = 0;
}

// Uses the window's current style so the added frame matches it; as in create, the sizes are those
// of the client area.
void HostWindow::resize(int width, int height) {
    RECT r = {0, 0, width, height};
    AdjustWindowRect(&r, static_cast<DWORD>(GetWindowLongA(hwnd(window_), GWL_STYLE)), FALSE);
    SetWindowPos(hwnd(window_), nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
}

// Drains every queued message of the thread without blocking. closed_ then stays set, so false is
// returned from then on, even after destroy.
bool HostWindow::pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    if (window_ && GetPropA(hwnd(window_), "KxClosed")) closed_ = true;
    return !closed_;
}

void HostWindow::moveTo(int x, int y) {
    if (!window_) return;
    // The area's corner goes to (x, y): the frame lies around it.
    RECT r = {0, 0, 0, 0};
    // On a zero rectangle AdjustWindowRect yields the frame's extents, with negative left and top.
    // For frame extents of -8 and -31, the window goes to (x - 8, y - 31).
    AdjustWindowRect(&r, static_cast<DWORD>(GetWindowLongA(hwnd(window_), GWL_STYLE)), FALSE);
    SetWindowPos(hwnd(window_), nullptr, x + r.left, y + r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void HostWindow::raise() {
    if (!window_) return;
    // Moves the window to the top of the z-order and keeps its position and size.
    SetWindowPos(hwnd(window_), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool HostWindow::canSendInput() { return true; }

namespace {
// Input reaches the windows through the thread's message loops: each piece
// is given a moment before the next.
void send(INPUT& input) {
    SendInput(1, &input, sizeof(INPUT));
    Sleep(15);
}
}  // namespace

void HostWindow::pointerTo(WindowHandle window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(hwnd(window), &p);
    // The mouse's own move, to a point of the screen (0 to 65535 across it).
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    // A screen one pixel wide or high would make the divisors below zero.
    if (width <= 1 || height <= 1) return;
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Maps the first pixel to 0 and the last to 65535, rounding to nearest. On a 1920-pixel
    // screen, x = 1919 gives (1919 * 65535 + 959) / 1919 = 65535, and x = 0 gives 0. The products
    // are computed in 64 bits.
    input.mi.dx = static_cast<LONG>((static_cast<long long>(p.x) * 65535 + (width - 1) / 2) / (width - 1));
    input.mi.dy = static_cast<LONG>((static_cast<long long>(p.y) * 65535 + (height - 1) / 2) / (height - 1));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    send(input);
}

void HostWindow::button(int button, bool down) {
    static const DWORD kFlags[][2] = {{MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN},
                                      {MOUSEEVENTF_MIDDLEUP, MOUSEEVENTF_MIDDLEDOWN},
                                      {MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_RIGHTDOWN}};
    // Buttons are 1 left, 2 middle and 3 right, and any other number is ignored. Each row of
    // kFlags holds the up flag, then the down flag.
    if (button < 1 || button > 3) return;
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = kFlags[button - 1][down ? 1 : 0];
    send(input);
}

void HostWindow::wheel(bool up) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = MOUSEEVENTF_WHEEL;
    // One notch of WHEEL_DELTA, positive for up; the negative value is stored as its
    // two's-complement DWORD.
    input.mi.mouseData = static_cast<DWORD>(up ? WHEEL_DELTA : -WHEEL_DELTA);
    send(input);
}

void HostWindow::typeText(const std::string& text) {
    for (char c : text) {
        // VkKeyScanA returns -1 for characters with no key on the layout, and those are skipped.
        // Only the low byte, the virtual key, is sent; the shift state in the high byte is not
        // pressed, so each character becomes a plain press and release of its key.
        const SHORT key = VkKeyScanA(c);
        if (key == -1) continue;
        for (int up = 0; up < 2; ++up) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = static_cast<WORD>(key & 0xFF);
            input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            send(input);
        }
    }
}

// True exactly when showsReparentedWindowsOfOtherProcesses is, that is when ntdll lacks
// wine_get_version.
bool HostWindow::keyboardFocusIsDeterministic() { return showsReparentedWindowsOfOtherProcesses(); }

// Nothing is reset on this platform.
void HostWindow::resetKeyboardFocus() {}

WindowHandle HostWindow::createChild(WindowHandle parent, int width, int height) {
    // A child of the shared class at (0, 0) of its parent. Its user data is never set, so hostProc
    // keeps no typed text for it.
    HWND w = CreateWindowExA(0, kClassName, "", WS_CHILD | WS_VISIBLE, 0, 0, width, height, hwnd(parent), nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    return handleOf(w);
}

long HostWindow::styleOf(WindowHandle window) { return GetWindowLongA(hwnd(window), GWL_STYLE); }
long HostWindow::clippingStyle() { return WS_CLIPCHILDREN | WS_CLIPSIBLINGS; }

// What the screen shows where the window's client area is: the window as the
// user sees it, windows of other processes inside or above it included.
bool HostWindow::capture(WindowHandle window, Image* out) {
    RECT client{};
    // Fails for a destroyed, hidden or empty window before any GDI object is made.
    if (!IsWindow(hwnd(window)) || !IsWindowVisible(hwnd(window)) || !GetClientRect(hwnd(window), &client))
        return false;
    const int width = client.right - client.left, height = client.bottom - client.top;
    if (width <= 0 || height <= 0) return false;
    POINT origin = {0, 0};
    ClientToScreen(hwnd(window), &origin);
    HDC screen = GetDC(nullptr);
    if (!screen) return false;
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    bool ok = false;
    if (memory && bitmap) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        // Copies from the screen rather than the window, so anything covering the client area is
        // captured too; CAPTUREBLT includes layered windows.
        ok = BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY | CAPTUREBLT) != 0;
        // Deselects the bitmap before GetDIBits reads it, because GetDIBits needs a bitmap that is
        // not selected into a device context.
        SelectObject(memory, previous);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // rows top to bottom
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        std::vector<unsigned char> bgrx(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        // GetDIBits returns the number of rows copied, and anything short of height fails the
        // capture.
        ok = ok && GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgrx.data(), &info, DIB_RGB_COLORS) == height;
        if (ok) {
            out->width = width;
            out->height = height;
            out->rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
            // Each 4-byte pixel comes as blue, green, red and an unused byte, and is rewritten as
            // 3 bytes of red, green and blue.
            for (size_t i = 0, j = 0; i < bgrx.size(); i += 4) {
                out->rgb[j++] = bgrx[i + 2];
                out->rgb[j++] = bgrx[i + 1];
                out->rgb[j++] = bgrx[i];
            }
        }
    }
    // Cleanup runs on every path once the screen DC has been obtained.
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

// Whether the screen shows what windows paint: a small window of a known
// colour is shown and read back. Not under Wine's null display driver, which
// shows no window at all (its reads give black).
bool HostWindow::canCapture() {
    // Runs once per process, on the first call. The probe is a borderless, topmost 16 by 16 tool
    // window at the screen's corner.
    static const bool painted = [] {
        const COLORREF colour = RGB(0x12, 0x9a, 0x56);
        HBRUSH brush = CreateSolidBrush(colour);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = brush;
        wc.lpszClassName = "KxHostCaptureProbe";
        RegisterClassA(&wc);
        HWND probe = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 0, 0,
                                     16, 16, nullptr, nullptr, wc.hInstance, nullptr);
        bool seen = false;
        // Makes up to 50 tries 20 ms apart, about one second in all. Messages are dispatched on
        // each try so the background gets painted, and the centre pixel (8, 8) must match the
        // brush colour.
        for (int i = 0; probe && i < 50 && !seen; ++i) {
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
            UpdateWindow(probe);
            Image image;
            seen = capture(handleOf(probe), &image) && image.at(8, 8) == 0x129a56u;
            if (!seen) Sleep(20);
        }
        if (probe) DestroyWindow(probe);
        // Unregistering after DestroyWindow frees the class name.
        UnregisterClassA(wc.lpszClassName, wc.hInstance);
        DeleteObject(brush);
        return seen;
    }();
    return painted;
}

// Wine's ntdll exports its version; Windows' does not.
bool HostWindow::showsReparentedWindowsOfOtherProcesses() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // True when ntdll is not loaded or lacks the export.
    return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
}

bool HostWindow::exists(WindowHandle window) { return window && IsWindow(hwnd(window)); }

// For a top-level window GA_PARENT gives the desktop window, not null.
WindowHandle HostWindow::parentOf(WindowHandle window) { return handleOf(GetAncestor(hwnd(window), GA_PARENT)); }

std::vector<WindowHandle> HostWindow::childrenOf(WindowHandle window) {
    std::vector<WindowHandle> result;
    std::pair<HWND, std::vector<WindowHandle>*> context(hwnd(window), &result);
    EnumChildWindows(hwnd(window), collectChild, reinterpret_cast<LPARAM>(&context));
    return result;
}

std::vector<WindowHandle> HostWindow::topLevelWindows() {
    std::vector<WindowHandle> result;
    EnumWindows(collectTop, reinterpret_cast<LPARAM>(&result));
    return result;
}

WindowGeometry HostWindow::geometryOf(WindowHandle window) {
    WindowGeometry g;
    RECT outer{}, client{};
    // On failure the default-constructed geometry is returned.
    if (!GetWindowRect(hwnd(window), &outer) || !GetClientRect(hwnd(window), &client)) return g;
    g.clientWidth = client.right - client.left;
    g.clientHeight = client.bottom - client.top;
    POINT origin = {outer.left, outer.top};
    // A child gets x and y in its parent's client coordinates, while a top-level window keeps
    // screen coordinates. width and height are those of the outer frame.
    if (HWND parent = GetParent(hwnd(window))) ScreenToClient(parent, &origin);
    g.x = origin.x;
    g.y = origin.y;
    g.width = outer.right - outer.left;
    g.height = outer.bottom - outer.top;
    return g;
}

std::string HostWindow::nameOf(WindowHandle window) {
    char text[256] = {};
    // Titles longer than 255 characters are cut off, and the text stays empty on failure.
    GetWindowTextA(hwnd(window), text, sizeof(text));
    return text;
}

// The message is posted, so it takes effect when the target's thread pumps. For the host window,
// hostProc turns it into the close property instead of destroying the window.
void HostWindow::requestClose(WindowHandle window) { PostMessageA(hwnd(window), WM_CLOSE, 0, 0); }

bool HostWindow::isAlwaysOnTop(WindowHandle window) {
    return (GetWindowLongA(hwnd(window), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// Also false when any ancestor is hidden.
bool HostWindow::isShown(WindowHandle window) { return IsWindowVisible(hwnd(window)) != 0; }

}  // namespace kxhost
