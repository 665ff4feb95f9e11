/*
 * Implements the view on Win32 as a child window whose procedure, EditorViewSystem::proc, finds
 * the view through the window's GWLP_USERDATA slot. open creates the window, stores the view
 * pointer there and invalidates the area; the WM_PAINT that follows fills the four quadrants and
 * reports the first paint. Every other message goes to translate, which turns mouse, wheel,
 * character and focus messages into EditorInput records, and then to DefWindowProcA. Input arrives
 * through the host's message loop, so idle has nothing to do, and paint only invalidates.
 */
#include "KxEditorView.h"

#include <windows.h>
#include <windowsx.h>

namespace kxtest {
namespace {
// Carries a window message's arguments through translate's untyped pointer, as an XEvent does in
// the X11 view.
struct NativeMessage {
    UINT message;
    HWND window;
    WPARAM wParam;
    LPARAM lParam;
};
}  // namespace

struct EditorViewSystem {
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Null for messages sent while CreateWindowExA runs, before open stores the view, and
        // after close clears it; those go to DefWindowProcA untouched.
        EditorView* view = reinterpret_cast<EditorView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (message == WM_PAINT && view) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            // RECT right and bottom are exclusive and the right and bottom quadrants run to width_
            // and height_, so odd sizes give them the extra column and row: width 401 gives left 0
            // to 200 and right 200 to 401.
            const int hw = view->width_ / 2, hh = view->height_ / 2;
            const struct {
                PatternColour colour;
                RECT r;
            } quadrants[] = {{kTopLeft, {0, 0, hw, hh}},
                             {kTopRight, {hw, 0, view->width_, hh}},
                             {kBottomLeft, {0, hh, hw, view->height_}},
                             {kBottomRight, {hw, hh, view->width_, view->height_}}};
            for (const auto& q : quadrants) {
                // One brush per quadrant, deleted right after its fill so none outlives the paint.
                HBRUSH brush = CreateSolidBrush(RGB(q.colour.r, q.colour.g, q.colour.b));
                FillRect(dc, &q.r, brush);
                DeleteObject(brush);
            }
            EndPaint(window, &ps);
            // painted reports only the first WM_PAINT; later ones just redraw.
            view->painted();
            return 0;
        }
        if (view) {
            const NativeMessage m{message, window, wParam, lParam};
            // Input messages still go on to DefWindowProcA after translate, so their default
            // handling happens too.
            view->translate(&m);
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
};

namespace {
const char kClassName[] = "KxEditorView";
}

bool EditorView::open(void* parent, int width, int height) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = EditorViewSystem::proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);  // fails harmlessly when registered already
    width_ = width;
    height_ = height;
    // WS_VISIBLE shows the window without a separate call; it sits at the parent's origin with the
    // requested size.
    HWND window = CreateWindowExA(0, kClassName, "kx_editor", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                  static_cast<HWND>(parent), nullptr, wc.hInstance, nullptr);
    if (!window) return false;
    // The view pointer is stored only after creation, so messages sent during CreateWindowExA
    // never reach translate.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Queues a full repaint with erase; the WM_PAINT, and with it the first-paint callback, comes
    // when the host's message loop runs.
    InvalidateRect(window, nullptr, TRUE);
    window_ = reinterpret_cast<std::uintptr_t>(window);
    return true;
}

std::uintptr_t EditorView::grandparent() const {
    if (!window_) return 0;
    // Two steps up; a window without a first parent gives 0.
    HWND parent = GetAncestor(reinterpret_cast<HWND>(window_), GA_PARENT);
    return parent ? reinterpret_cast<std::uintptr_t>(GetAncestor(parent, GA_PARENT)) : 0;
}

void EditorView::close() {
    if (window_) {
        // The view pointer is cleared first, so messages sent while the window is destroyed, such
        // as WM_KILLFOCUS, no longer reach this view.
        SetWindowLongPtrA(reinterpret_cast<HWND>(window_), GWLP_USERDATA, 0);
        DestroyWindow(reinterpret_cast<HWND>(window_));
    }
    // Reset even without a window, so close can be called again, as the destructor does.
    window_ = 0;
}

// Messages reach the view through the window procedure from the host's message loop, so nothing is
// polled here.
void EditorView::idle() {}

void EditorView::translate(const void* nativeEvent) {
    const NativeMessage& m = *static_cast<const NativeMessage*>(nativeEvent);
    EditorInput in;
    // GetMessageTime gives the time of the message being handled, in milliseconds.
    in.time = static_cast<unsigned>(GetMessageTime());
    // Client coordinates for button and move messages; the wheel, leave, character and focus cases
    // set their own.
    in.x = GET_X_LPARAM(m.lParam), in.y = GET_Y_LPARAM(m.lParam);
    switch (m.message) {
        case WM_LBUTTONDOWN: in.kind = EditorInput::Press, in.button = 1; break;
        case WM_MBUTTONDOWN: in.kind = EditorInput::Press, in.button = 2; break;
        case WM_RBUTTONDOWN: in.kind = EditorInput::Press, in.button = 3; break;
        case WM_LBUTTONUP: in.kind = EditorInput::Release, in.button = 1; break;
        case WM_MBUTTONUP: in.kind = EditorInput::Release, in.button = 2; break;
        case WM_RBUTTONUP: in.kind = EditorInput::Release, in.button = 3; break;
        case WM_MOUSEMOVE:
            if (!pointerInside_) {
                // Windows tells of the pointer's arrival by its first move.
                pointerInside_ = true;
                // TME_LEAVE asks for one WM_MOUSELEAVE; it is asked for again on the first move
                // after each leave, once pointerInside_ is false again.
                TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m.window, 0};
                TrackMouseEvent(&track);
                // The Enter goes out before the move's own Motion, with the same position and
                // time.
                EditorInput enter = in;
                enter.kind = EditorInput::Enter;
                input(enter);
            }
            // Only moves with a button held become Motion, matching the X11 view's
            // ButtonMotionMask; a plain move gives at most the Enter above.
            if (!(m.wParam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON))) return;
            in.kind = EditorInput::Motion;
            break;
        case WM_MOUSELEAVE: {
            pointerInside_ = false;
            // WM_MOUSELEAVE's lParam carries no position, so the cursor position at the message,
            // in screen coordinates, is converted to the window's.
            const DWORD at = GetMessagePos();
            POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
            ScreenToClient(m.window, &p);
            in.kind = EditorInput::Leave, in.x = p.x, in.y = p.y;
            break;
        }
        case WM_MOUSEWHEEL: {
            POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};  // the screen's coordinates
            ScreenToClient(m.window, &p);
            // A positive delta is up; a zero delta counts as down.
            in.kind = GET_WHEEL_DELTA_WPARAM(m.wParam) > 0 ? EditorInput::WheelUp : EditorInput::WheelDown;
            in.x = p.x, in.y = p.y;
            break;
        }
        case WM_CHAR:
            // Only printable ASCII, 32 to 126, is passed on; control characters and codes above
            // 126 are dropped.
            if (m.wParam < 32 || m.wParam > 126) return;
            in.kind = EditorInput::Key, in.key = static_cast<char>(m.wParam), in.x = in.y = 0;
            break;
        case WM_SETFOCUS: in.kind = EditorInput::FocusGained, in.x = in.y = 0; break;
        case WM_KILLFOCUS: in.kind = EditorInput::FocusLost, in.x = in.y = 0; break;
        default: return;
    }
    // SetFocus sends WM_SETFOCUS through proc at once, so a click that moves the focus gives the
    // editor FocusGained before this Press.
    if (in.kind == EditorInput::Press) {
        // A click gives the editor the keyboard, and the mouse stays with it
        // until the button is released, as toolkits do.
        SetFocus(m.window);
        SetCapture(m.window);
    } else if (in.kind == EditorInput::Release) {
        // Capture is released on every button release, also when another button is still held.
        ReleaseCapture();
    }
    input(in);
}

void EditorView::resize(int width, int height) {
    width_ = width;
    height_ = height;
    if (!window_) return;
    // SWP_NOMOVE and SWP_NOZORDER keep position and stacking, so only the size changes.
    SetWindowPos(reinterpret_cast<HWND>(window_), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    InvalidateRect(reinterpret_cast<HWND>(window_), nullptr, TRUE);
}

void EditorView::paint() {
    // Only invalidates; proc's WM_PAINT draws, reading width_ and height_ at that time.
    if (window_) InvalidateRect(reinterpret_cast<HWND>(window_), nullptr, TRUE);
}

}  // namespace kxtest
