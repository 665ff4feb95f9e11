#include "KxEditorView.h"

#include <windows.h>

namespace kxtest {

struct EditorViewSystem {
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        EditorView* view = reinterpret_cast<EditorView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (message == WM_PAINT && view) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            const int hw = view->width_ / 2, hh = view->height_ / 2;
            const struct {
                PatternColour colour;
                RECT r;
            } quadrants[] = {{kTopLeft, {0, 0, hw, hh}},
                             {kTopRight, {hw, 0, view->width_, hh}},
                             {kBottomLeft, {0, hh, hw, view->height_}},
                             {kBottomRight, {hw, hh, view->width_, view->height_}}};
            for (const auto& q : quadrants) {
                HBRUSH brush = CreateSolidBrush(RGB(q.colour.r, q.colour.g, q.colour.b));
                FillRect(dc, &q.r, brush);
                DeleteObject(brush);
            }
            EndPaint(window, &ps);
            view->painted();
            return 0;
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
    HWND window = CreateWindowExA(0, kClassName, "kx_editor", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                  static_cast<HWND>(parent), nullptr, wc.hInstance, nullptr);
    if (!window) return false;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    InvalidateRect(window, nullptr, TRUE);
    window_ = reinterpret_cast<std::uintptr_t>(window);
    return true;
}

std::uintptr_t EditorView::grandparent() const {
    if (!window_) return 0;
    HWND parent = GetAncestor(reinterpret_cast<HWND>(window_), GA_PARENT);
    return parent ? reinterpret_cast<std::uintptr_t>(GetAncestor(parent, GA_PARENT)) : 0;
}

void EditorView::close() {
    if (window_) {
        SetWindowLongPtrA(reinterpret_cast<HWND>(window_), GWLP_USERDATA, 0);
        DestroyWindow(reinterpret_cast<HWND>(window_));
    }
    window_ = 0;
}

void EditorView::idle() {}

void EditorView::resize(int width, int height) {
    width_ = width;
    height_ = height;
    if (!window_) return;
    SetWindowPos(reinterpret_cast<HWND>(window_), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    InvalidateRect(reinterpret_cast<HWND>(window_), nullptr, TRUE);
}

void EditorView::paint() {
    if (window_) InvalidateRect(reinterpret_cast<HWND>(window_), nullptr, TRUE);
}

}  // namespace kxtest
