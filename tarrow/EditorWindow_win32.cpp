// Win32 editor windows of the tarrow: the modeless dialog of template 105
// (built in memory) under the application's hidden window, and the
// separated mode's top-level dialog. See EditorWindow.h.
#include "EditorWindow.h"

#include "EditorWindowState.h"
#include "MLApp.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace editor_window {
namespace {

constexpr int kIdlePeriodMs = 100;
constexpr int kRefreshPeriodMs = 1000;
enum ControlId { kSettingsButton = 1001, kNameText = 1002, kBitmap = 1007, kVersionText = 1008 };

// A dialog template in memory: the header, then DWORD-aligned items.
class DialogTemplate {
public:
    DialogTemplate(DWORD style, DWORD exStyle, short cx, short cy, const char* title) {
        DLGTEMPLATE header{};
        header.style = style;
        header.dwExtendedStyle = exStyle;
        header.cx = cx;
        header.cy = cy;
        append(&header, sizeof(header));
        word(0);  // no menu
        word(0);  // the dialog class
        text(title);
        word(8);  // 8-point
        text("MS Shell Dlg");
    }
    // kind: 0x0080 button, 0x0082 static.
    void item(WORD id, WORD kind, DWORD style, short x, short y, short cx, short cy, const char* title) {
        align();
        DLGITEMTEMPLATE item{};
        item.style = style | WS_CHILD;
        item.x = x;
        item.y = y;
        item.cx = cx;
        item.cy = cy;
        item.id = id;
        append(&item, sizeof(item));
        word(0xFFFF);
        word(kind);
        text(title);
        word(0);  // no creation data
        DLGTEMPLATE* header = reinterpret_cast<DLGTEMPLATE*>(data_.data());
        ++header->cdit;
    }
    LPCDLGTEMPLATEA get() {
        return reinterpret_cast<LPCDLGTEMPLATEA>(data_.data());
    }

private:
    void append(const void* p, size_t n) {
        const size_t at = data_.size();
        data_.resize(at + (n + 1) / 2);
        std::memcpy(data_.data() + at, p, n);
    }
    void word(WORD w) { data_.push_back(w); }
    void text(const char* s) {
        for (; *s; ++s) word(static_cast<WORD>(static_cast<unsigned char>(*s)));
        word(0);
    }
    void align() {
        if (data_.size() % 2) data_.push_back(0);
    }
    std::vector<WORD> data_;
};

// Template 105: the editor window of the integrated mode. Its controls stay
// hidden below the editor (the bitmap control is left out: it has no picture).
DialogTemplate& editorTemplate() {
    static DialogTemplate t = [] {
        // No parent notification: once the window sits in the host's window, a
        // notice sent from here to the host's thread (when the window or the
        // plug-in's editor in it is destroyed) would wait for a host thread that
        // itself waits for this tarrow's answer to effEditClose.
        DialogTemplate d(WS_CHILD | WS_VISIBLE | WS_BORDER | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS,
                         WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES | WS_EX_NOPARENTNOTIFY, 428, 271, "");
        d.item(kSettingsButton, 0x0080, BS_PUSHBUTTON, 63, 248, 50, 14, "Settings");
        d.item(kNameText, 0x0082, SS_LEFT, 34, 248, 23, 8, "Kestrix");
        d.item(kVersionText, 0x0082, SS_LEFT, 34, 256, 25, 8, "Static");
        return d;
    }();
    return t;
}

// The separated mode's window: a top-level dialog with a caption and a close box.
DialogTemplate& separatedTemplate() {
    static DialogTemplate t(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT | DS_FIXEDSYS, 0, 428,
                            271, "");
    return t;
}

HWND hwnd(WindowId window) { return reinterpret_cast<HWND>(window); }

EditorState* stateIn(HWND window) {
    return reinterpret_cast<EditorState*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

INT_PTR CALLBACK editorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            EditorState* state = reinterpret_cast<EditorState*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
            initialiseWindow(*state, reinterpret_cast<WindowId>(window));
            // No focus for a control: a window of this thread that once sat in
            // the host's window leaves the two threads' input attached, and a
            // focus change would wait for the host's thread, which waits for
            // this answer to effEditOpen.
            return FALSE;
        }
        case WM_NCDESTROY:
            // Destroyed with the host's window (not through WM_CLOSE): the
            // plug-in's editor window went with it; effEditClose still comes.
            if (EditorState* state = stateIn(window)) {
                if (state->window == reinterpret_cast<WindowId>(window)) state->windowGone = true;
            }
            return FALSE;
        case WM_TIMER:
            if (EditorState* state = stateIn(window)) onTimer(*state, wParam == 0 ? 0 : 1);
            return TRUE;
        case WM_CLOSE: {
            EditorState* state = stateIn(window);
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            if (state && state->closingByUs) {
                onClose(*state);
            } else if (state) {
                userClosed(*state);
            }
            DestroyWindow(window);
            return TRUE;
        }
        case WM_LBUTTONDOWN:
            if (EditorState* state = stateIn(window)) onClick(*state, static_cast<short>(HIWORD(lParam)));
            return TRUE;
        case WM_SHOWWINDOW:
            InvalidateRect(window, nullptr, FALSE);
            return FALSE;
        default:
            return FALSE;
    }
}

HWND holderWindow() {
    MLApp* app = MLApp::instance();
    return app ? static_cast<HWND>(app->window()) : nullptr;
}

}  // namespace

namespace os {

WindowId createWindow(EditorState& state, int width, int height, const char* title, bool onTop) {
    (void)width;
    (void)height;
    HWND window = nullptr;
    if (state.separated) {
        window = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), separatedTemplate().get(), nullptr,
                                            editorProc, reinterpret_cast<LPARAM>(&state));
        if (!window) return 0;
        SetWindowTextA(window, title);
        SetWindowPos(window, onTop ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ShowWindow(window, SW_SHOW);
    } else {
        window = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), editorTemplate().get(), holderWindow(),
                                            editorProc, reinterpret_cast<LPARAM>(&state));
    }
    return reinterpret_cast<WindowId>(window);
}

void setText(WindowId window, const char* text) { SetWindowTextA(hwnd(window), text); }

void sizeToEditor(WindowId window, int width, int height) {
    RECT r = {0, 0, width, height};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(hwnd(window), GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(hwnd(window), GWL_EXSTYLE)));
    SetWindowPos(hwnd(window), nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
}

void resize(WindowId window, int width, int height) {
    SetWindowPos(hwnd(window), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void placeHiddenControls(WindowId window, int editorHeight) {
    struct Place {
        int id, x, dy;
    };
    static const Place kPlaces[] = {{kBitmap, 1, 1}, {kNameText, 38, 4}, {kVersionText, 38, 18}, {kSettingsButton, 78, 7}};
    for (const Place& p : kPlaces) {
        HWND control = GetDlgItem(hwnd(window), p.id);
        if (!control) continue;
        ShowWindow(control, SW_HIDE);
        SetWindowPos(control, nullptr, p.x, editorHeight + p.dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetDlgItemTextA(hwnd(window), kVersionText, "v1.75d3");
}

void sendToBottom(WindowId window) {
    SetWindowPos(hwnd(window), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void startTimers(WindowId window) {
    SetTimer(hwnd(window), 0, kIdlePeriodMs, nullptr);
    SetTimer(hwnd(window), 1, kRefreshPeriodMs, nullptr);
}

void killTimers(WindowId window) {
    KillTimer(hwnd(window), 0);
    KillTimer(hwnd(window), 1);
}

void invalidate(WindowId window, bool whole, int editorWidth, int editorHeight) {
    if (whole) {
        InvalidateRect(hwnd(window), nullptr, FALSE);
        return;
    }
    RECT strip = {0, editorHeight, editorWidth, editorHeight};
    InvalidateRect(hwnd(window), &strip, FALSE);
}

bool takeBack(WindowId window, int* error) {
    SetLastError(0);
    if (SetParent(hwnd(window), holderWindow())) return true;
    *error = static_cast<int>(GetLastError());
    return false;
}

void destroyWindow(WindowId window) { DestroyWindow(hwnd(window)); }

void sendClose(WindowId window) { SendMessageA(hwnd(window), WM_CLOSE, 0, 0); }

bool windowAlive(WindowId window) { return IsWindow(hwnd(window)) != 0; }

}  // namespace os
}  // namespace editor_window
