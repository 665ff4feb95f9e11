// Win32 windows of the bridged editor: SetParent into the host's window and
// the intermediate dialog (template 101, built in memory). See EditorWindows.h.
#include "EditorWindows.h"


#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

namespace engine_gui {
namespace {

constexpr LONG kCaptionStyles = 0x00C00000;       // WS_CAPTION
constexpr LONG kPopupOrFrameStyles = static_cast<LONG>(0x80040000);  // WS_POPUP | WS_THICKFRAME
constexpr LONG kClipStyles = 0x06000000;          // WS_CLIPCHILDREN | WS_CLIPSIBLINGS

// Dialog 101: child, visible, clip-siblings, clip-children, thin border;
// control, set-font, fixed-system; control parent, accept files; 1024 x 1023
// dialog units; 8-point "MS Shell Dlg"; no controls.
std::vector<WORD> intermediateTemplate() {
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    DLGTEMPLATE header{};
    header.style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER | DS_CONTROL |
                   DS_SETFONT | DS_FIXEDSYS;
    header.dwExtendedStyle = WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;
    header.cdit = 0;
    header.x = 0;
    header.y = 0;
    header.cx = 1024;
    header.cy = 1023;
    std::memcpy(t.data(), &header, sizeof(header));
    t.push_back(0);  // no menu
    t.push_back(0);  // the default dialog class
    t.push_back(0);  // no title
    t.push_back(8);  // point size
    for (const char* f = "MS Shell Dlg"; *f; ++f) t.push_back(static_cast<WORD>(*f));
    t.push_back(0);
    return t;
}

INT_PTR CALLBACK intermediateProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
            return TRUE;
        case WM_CLOSE:
            EndDialog(window, 0);
            return TRUE;
        case kDrainAutomationMessage:
        case kApplySizeRequestMessage: {
            IntermediateClient* client =
                reinterpret_cast<IntermediateClient*>(GetWindowLongPtrA(window, GWLP_USERDATA));
            if (!client) return TRUE;
            if (message == kDrainAutomationMessage)
                client->drainAutomation();
            else
                client->applySizeRequest();
            return TRUE;
        }
        default:
            return FALSE;
    }
}

HWND hwnd(WindowId window) { return reinterpret_cast<HWND>(window); }

}  // namespace

bool windowExists(WindowId window) { return window && IsWindow(hwnd(window)); }

void forceChildClipping(WindowId parent) {
    for (HWND w = hwnd(parent); w; w = GetParent(w)) {
        const LONG style = GetWindowLongA(w, GWL_STYLE);
        if (!(style & WS_CHILD) || (style & kCaptionStyles) || (style & kPopupOrFrameStyles)) break;
        SetWindowLongA(w, GWL_STYLE, style | kClipStyles);
        SetWindowLongA(w, GWL_EXSTYLE, GetWindowLongA(w, GWL_EXSTYLE));
    }
}

bool reparent(WindowId child, WindowId newParent) { return SetParent(hwnd(child), hwnd(newParent)) != nullptr; }

WindowId createIntermediate(WindowId parent, IntermediateClient* client, int width, int height) {
    static const std::vector<WORD> kTemplate = intermediateTemplate();
    HWND dialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr),
                                             reinterpret_cast<LPCDLGTEMPLATEA>(kTemplate.data()), hwnd(parent),
                                             intermediateProc, reinterpret_cast<LPARAM>(client));
    if (!dialog) return 0;
    SetWindowPos(dialog, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(client));
    return reinterpret_cast<WindowId>(dialog);
}

void resize(WindowId window, int width, int height) {
    SetWindowPos(hwnd(window), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd(window), nullptr, TRUE);
}

void releaseIntermediate(WindowId window, WindowId tarrowWindow) {
    if (!IsWindow(hwnd(window))) return;
    // What is still posted to the dialog finds no client any more.
    SetWindowLongPtrA(hwnd(window), GWLP_USERDATA, 0);
    // A dialog that still holds the tarrow's window goes with the host's
    // window (destroying it would destroy the tarrow's window in it); an empty
    // one (a second open moved the window on) is destroyed.
    if (!tarrowWindow || !IsWindow(hwnd(tarrowWindow)) || !IsChild(hwnd(window), hwnd(tarrowWindow)))
        DestroyWindow(hwnd(window));
}

bool postToIntermediate(WindowId window, unsigned message) {
    return PostMessageA(hwnd(window), message, 0, 0) != 0;
}

namespace {

// A message-only window of the waiting GUI thread: a message sent to it runs
// a function there (wParam: the function, lParam: its context).
constexpr UINT kRunHereMessage = WM_APP + 0x4B58;
constexpr char kRunHereClass[] = "KestrixRunOnGuiThread";

LRESULT CALLBACK runHereProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunHereMessage && wParam) {
        reinterpret_cast<void (*)(void*)>(wParam)(reinterpret_cast<void*>(lParam));
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND createRunHereWindow() {
    static const ATOM registered = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = runHereProc;
        c.hInstance = GetModuleHandleA(nullptr);
        c.lpszClassName = kRunHereClass;
        return RegisterClassA(&c);
    }();
    if (!registered) return nullptr;
    return CreateWindowExA(0, kRunHereClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
}

// The run-here window of the GUI thread that waits for this helper thread.
thread_local HWND tWaitingGuiWindow = nullptr;

}  // namespace

void runOnWaitingGuiThread(void (*fn)(void*), void* context) {
    if (tWaitingGuiWindow) {
        SendMessageA(tWaitingGuiWindow, kRunHereMessage, reinterpret_cast<WPARAM>(fn),
                     reinterpret_cast<LPARAM>(context));
        return;
    }
    fn(context);
}

bool callServingWindowMessages(bool (*call)(void*), void* context) {
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!done) return call(context);
    bool result = false;
    HWND runHere = createRunHereWindow();
    std::thread worker([&] {
        tWaitingGuiWindow = runHere;
        result = call(context);
        SetEvent(done);
    });
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE);
        if (woke != WAIT_OBJECT_0 + 1) break;
        // Serves the messages sent to this thread's windows; posted ones wait.
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    worker.join();
    if (runHere) DestroyWindow(runHere);
    CloseHandle(done);
    return result;
}

WindowId parentOf(WindowId window) { return reinterpret_cast<WindowId>(GetParent(hwnd(window))); }

}  // namespace engine_gui
