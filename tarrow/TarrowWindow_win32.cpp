// Windows: the hidden tarrow window. Its WM_APP starts the link stored in its
// user data.
#include "MLMessage.h"
#include "TarrowApp.h"
#include "TarrowCodes.h"
#include "TarrowPlatform.h"

#include <windows.h>

namespace {

const char kClassName[] = "tarrowWindowClass";
// Null until create() succeeds and again after destroy(); scheduleStart then posts the start
// through the application's queue instead.
HWND gWindow = nullptr;

// WM_APP takes the link pointer out of the window's user data and clears the slot before starting
// it, so a later WM_APP with no new pointer finds zero and starts nothing. The start runs inside
// runEndingOnFault; the lambda captures nothing, so it converts to the plain function pointer that
// call takes.
LRESULT CALLBACK tarrowWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_APP: {
            HostedPlugin* link = reinterpret_cast<HostedPlugin*>(GetWindowLongPtrA(window, GWLP_USERDATA));
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            if (link)
                tarrow::runEndingOnFault([](void* l) { startLink(static_cast<HostedPlugin*>(l)); }, link);
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        // Returns without posting a quit message, so destroying this window does not end the
        // thread's message loop.
        case WM_DESTROY:
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

namespace tarrow_window {

void create() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = tarrowWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hIconSm = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClassName;
    // A failed registration only warns; window creation is still tried and then fails on its own.
    if (!RegisterClassExA(&wc)) mlShowMessageEx("Window Registration Failed!", "Error!", kMLMessageWarningIcon);
    // A visible 1 by 1 popup tool window at (-1, 0), owned by the desktop window.
    gWindow = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, "", WS_POPUP | WS_VISIBLE, -1, 0, 1, 1,
                              GetDesktopWindow(), nullptr, wc.hInstance, nullptr);
    if (!gWindow) {
        mlShowMessageEx("Window Creation Failed!", "Error!", kMLMessageWarningIcon);
        return;
    }
    ShowWindow(gWindow, SW_SHOW);
    UpdateWindow(gWindow);
}

void destroy() {
    if (gWindow) DestroyWindow(gWindow);
    gWindow = nullptr;
}

void scheduleStart(HostedPlugin* link, MLApp& app) {
    if (!gWindow) {
        app.postToMainThread(kCodeStartLink, link);
        return;
    }
    ShowWindow(gWindow, SW_SHOW);
    // The user data holds a single link: a call made before the previous WM_APP is handled
    // replaces the pointer still waiting there.
    SetWindowLongPtrA(gWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(link));
    PostMessageA(gWindow, WM_APP, 0, 0);
    UpdateWindow(gWindow);
    ShowWindow(gWindow, SW_HIDE);
}

}  // namespace tarrow_window
