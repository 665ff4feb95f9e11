// Win32 part of MLApp: the hidden "MainWClass" window and the message loop.
#include "MLApp.h"

#include "MLLog.h"

#include <windows.h>

#include <cstdio>

// Empty: Windows needs no state beyond the window, so os_ stays null.
struct MLApp::OsState {};

struct MLAppWindow {
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // GWLP_USERDATA is set only after CreateWindowExA returns. Messages arriving during
        // creation find null and skip the queue.
        MLApp* app = reinterpret_cast<MLApp*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        switch (msg) {
            // Answering TRUE lets the session end.
            case WM_QUERYENDSESSION:
                return TRUE;
            case WM_ENDSESSION:
                return 0;
            case MLApp::kWakeMessage:
            // The loop dispatches a WM_QUIT addressed to this window, so the queue runs whether or
            // not the quit was accepted.
            case WM_QUIT:
                if (app) app->processQueue();
                break;
            default:
                break;
        }
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
};

void MLApp::osCreate() {
    WNDCLASSEXA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = 0;
    wc.lpfnWndProc = &MLAppWindow::proc;
    wc.lpszClassName = "MainWClass";
    RegisterClassExA(&wc);
    HWND hwnd = CreateWindowExA(0, "MainWClass", "", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    // Links the window to this MLApp for proc.
    if (hwnd) SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = hwnd;
}

void MLApp::osDestroy() {
    if (!DestroyWindow(static_cast<HWND>(window_))) {
        mlDiagnostic("\nMLApp: DestroyWindow() error %d", static_cast<int>(GetLastError()));
    }
    window_ = nullptr;
    if (!UnregisterClassA("MainWClass", nullptr)) {
        mlDiagnostic("\nMLApp: UnregisterClass() error %d", static_cast<int>(GetLastError()));
    }
    std::fflush(stdout);
}

void MLApp::osPost() { PostMessageA(static_cast<HWND>(window_), kWakeMessage, 0, 0); }

void MLApp::osSend() { SendMessageA(static_cast<HWND>(window_), kWakeMessage, 0, 0); }

bool MLApp::osPostQuit() { return PostMessageA(static_cast<HWND>(window_), WM_QUIT, 0, 0) != 0; }

void MLApp::osLoop() {
    // Set before onStart, as the header's run comment says.
    SetProcessShutdownParameters(0x100, 0);
    onStart();
    MSG msg;
    for (;;) {
        // GetMessage returns 0 for WM_QUIT, and that does not end the loop here. Only -1 or an
        // accepted quit does.
        const BOOL r = GetMessageA(&msg, nullptr, 0, 0);
        if (r == -1) break;  // invalid arguments: nothing more can be read
        bool end = false;
        // Only a quit addressed to the hidden window can end the loop. One posted to the thread
        // has a null hwnd and is just dispatched.
        if (msg.message == WM_QUIT && msg.hwnd == static_cast<HWND>(window_)) {
            if (isBusy()) {
                mlDiagnostic("\nMFC: Can't quit now, I'm busy!");
                std::fflush(stdout);
            } else {
                end = true;
            }
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        // The break comes after dispatch, so an accepted quit still runs the queue one last time.
        if (end) break;
    }
}

// Windows waits on the message queue only, so the watch is ignored.
void MLApp::watchFd(int, void (*)(void*, int), void*) {}
