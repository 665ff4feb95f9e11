/*
 * Shows a modal editor for the settings file of one bundle and writes back only the values the
 * user changed. editSettings reads the file's active values and creates a row per known key: a
 * check box when the key's maximum is 1, otherwise a digit-only edit field with a range label,
 * plus a wrapped description. All rows sit on a scrollable child page. A Dialog on editSettings'
 * stack is shared by both window procedures through GWLP_USERDATA. layout() places the rows and
 * totals the page height, and setScroll clamps and scrolls. The private message loop runs, with
 * the owner disabled, until OK succeeds, Cancel is pressed or the dialog is closed.
 */
#include "SettingsDialog.h"

#include "SettingsFile.h"
#include "WindowControls.h"
#include "WindowText.h"

#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace kx {
namespace window {
namespace {

// Control ids (WindowControls.h): key i's check box or edit field
// kFirstKey + 2 * i, an edit field's label + 1 ("KEY (0 to MAX)"); they are
// children of the page.

struct KeyRow {
    SettingsKeyInfo info;
    std::int32_t value = 0;  // as the file sets it, else the default
    // True when the key's maximum is 1; such a row is a check box and has no label.
    bool boolean = false;
    HWND control = nullptr, label = nullptr, description = nullptr;
};

// Both window procedures reach this through GWLP_USERDATA, which is stored at WM_NCCREATE from the
// creation parameter.
struct Dialog {
    cli::BundleRequest bundle;
    // Points at the caller's runtime, used only during the modal loop.
    const cli::RuntimeFiles* runtime = nullptr;
    std::vector<KeyRow> rows;
    HWND window = nullptr, page = nullptr, ok = nullptr, cancel = nullptr, message = nullptr;
    HFONT font = nullptr;
    UINT dpi = 96;
    int pageHeight = 0;  // of the content
    // Pixels scrolled, kept between 0 and pageHeight minus the page's client height.
    int scroll = 0;
    // done ends the modal loop. written becomes true only after writeBundle has succeeded.
    bool done = false, written = false;
    std::string result;
};

// An absent or unreadable file yields an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// With DT_CALCRECT, DrawTextW only measures the word-wrapped height at the given width and draws
// nothing. The previous font is restored before the DC is released.
int textHeight(HWND window, HFONT font, const std::wstring& text, int width) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r = {0, 0, width, 0};
    DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return r.bottom - r.top;
}

// Clamps and applies a scroll position. For example, with pageHeight 900 and a page 400 high, the
// maximum is 500, so 620 becomes 500. Moving from 300 gives a delta of -200, which shifts every
// child up 200 pixels. nPage is the visible height, so the thumb shows the visible share of the
// content.
void setScroll(Dialog* d, int position) {
    RECT client;
    GetClientRect(d->page, &client);
    const int maxScroll = std::max(0, d->pageHeight - static_cast<int>(client.bottom));
    position = std::max(0, std::min(position, maxScroll));
    const int delta = d->scroll - position;
    d->scroll = position;
    if (delta) ScrollWindowEx(d->page, 0, delta, nullptr, nullptr, nullptr, nullptr,
                              SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    info.nMin = 0;
    info.nMax = std::max(0, d->pageHeight - 1);
    info.nPage = static_cast<UINT>(client.bottom);
    info.nPos = d->scroll;
    SetScrollInfo(d->page, SB_VERT, &info, TRUE);
}

// Places the controls for the dialog's DPI.
void layout(Dialog* d) {
    // The buttons and message line share the bottom row, and the page fills the space above.
    RECT client;
    GetClientRect(d->window, &client);
    const int margin = scaled(10, d->dpi), line = scaled(22, d->dpi), button = scaled(88, d->dpi);
    const int width = client.right, height = client.bottom;
    const int bottom = height - margin - line;
    MoveWindow(d->ok, width - margin - 2 * button - margin / 2, bottom, button, line, TRUE);
    MoveWindow(d->cancel, width - margin - button, bottom, button, line, TRUE);
    MoveWindow(d->message, margin, bottom, width - 3 * margin - 2 * button, line, TRUE);
    MoveWindow(d->page, 0, 0, width, std::max(0, bottom - margin), TRUE);

    RECT pageClient;
    GetClientRect(d->page, &pageClient);
    // Rows are at least 100 pixels wide at 96 DPI, however narrow the page is.
    const int inner = std::max(scaled(100, d->dpi), static_cast<int>(pageClient.right) - 2 * margin);
    const int indent = scaled(18, d->dpi), edit = scaled(64, d->dpi);
    // Rows start at margin minus the current scroll, so a relayout keeps the view. total counts
    // the unscrolled height, and setScroll then re-clamps against it.
    int y = margin - d->scroll;
    int total = margin;
    for (KeyRow& r : d->rows) {
        if (r.boolean) {
            MoveWindow(r.control, margin, y, inner, line, TRUE);
        } else {
            MoveWindow(r.control, margin, y, edit, line, TRUE);
            MoveWindow(r.label, margin + edit + margin / 2, y + scaled(3, d->dpi), inner - edit - margin / 2, line,
                       TRUE);
        }
        y += line + scaled(2, d->dpi);
        total += line + scaled(2, d->dpi);
        // The description is read back from its control, up to 1023 characters, so it can be
        // measured at the current width.
        wchar_t buffer[1024];
        GetWindowTextW(r.description, buffer, 1024);
        const int h = textHeight(d->page, d->font, buffer, inner - indent);
        MoveWindow(r.description, margin + indent, y, inner - indent, h, TRUE);
        y += h + scaled(8, d->dpi);
        total += h + scaled(8, d->dpi);
    }
    d->pageHeight = total;
    setScroll(d, d->scroll);
}

// Scrolls the page so that a control of it shows whole.
void showControl(Dialog* d, HWND control) {
    // Window coordinates are mapped into the page's client area. A control whose top is at -30,
    // with a margin of 10, lowers the scroll by 40.
    RECT r, page;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, d->page, reinterpret_cast<POINT*>(&r), 2);
    GetClientRect(d->page, &page);
    const int margin = scaled(10, d->dpi);
    if (r.top < margin) setScroll(d, d->scroll + r.top - margin);
    else if (r.bottom > page.bottom - margin) setScroll(d, d->scroll + r.bottom - page.bottom + margin);
}

// There is no same-DPI check here, and editSettings calls this once to set the first font and
// layout.
void applyDpi(Dialog* d, UINT dpi) {
    d->dpi = dpi;
    HFONT old = d->font;
    d->font = messageFont(dpi);
    setFontOfTree(d->window, d->font);
    if (old) DeleteObject(old);
    layout(d);
}

// Writes the changed keys; false with the message shown when a value is wrong.
bool save(Dialog* d) {
    // The copy's set is cleared, so only changes made in this dialog are written.
    cli::BundleRequest request = d->bundle;
    request.set.clear();
    for (const KeyRow& r : d->rows) {
        std::string text;
        if (r.boolean) {
            text = SendMessageW(r.control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0";
        } else {
            text = windowText(r.control);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            while (!text.empty() && text.front() == ' ') text.erase(0, 1);
        }
        std::string key, reason;
        std::int32_t value = 0;
        // Validates each field with the same KEY=VALUE parser the command uses. The first bad
        // field gets the focus and its text is selected.
        if (!cli::parseSetting(r.info.key + "=" + text, &key, &value, &reason)) {
            // The command's words quote its option ("--set KEY=VALUE: ...");
            // here the field is meant.
            const std::size_t quoted = reason.find(": ");
            // A reason beginning "--set " loses everything up to and including the first ": ".
            if (reason.compare(0, 6, "--set ") == 0 && quoted != std::string::npos) reason.erase(0, quoted + 2);
            SetWindowTextW(d->message, wide(reason).c_str());
            SetFocus(r.control);
            SendMessageW(r.control, EM_SETSEL, 0, -1);
            return false;
        }
        // Only values that differ from the file's, or from the default when the file omits the
        // key, are written.
        if (value != r.value) request.set[key] = value;
    }
    // With nothing changed, the dialog closes with a message and written stays false.
    if (request.set.empty()) {
        d->result = "the settings of " + request.name + " are unchanged";
        return true;
    }
    cli::BundleOutcome outcome = cli::BundleOutcome::Made;
    std::string reason;
    // A write failure shows its reason and keeps the dialog open.
    if (!cli::writeBundle(request, *d->runtime, &outcome, &reason)) {
        SetWindowTextW(d->message, wide(reason).c_str());
        return false;
    }
    d->written = true;
    d->result = "the settings of " + request.name + " are written";
    return true;
}

// Handles scrolling of the key rows: scroll bar, wheel, and scrolling a control into view when it
// gets the focus.
LRESULT CALLBACK pageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Dialog* d = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        break;
    case WM_VSCROLL:
        if (d) {
            RECT client;
            GetClientRect(window, &client);
            const int step = scaled(24, d->dpi);
            int position = d->scroll;
            switch (LOWORD(wParam)) {
            case SB_LINEUP: position -= step; break;
            case SB_LINEDOWN: position += step; break;
            // A page step equals the visible height. SB_BOTTOM asks for pageHeight, which
            // setScroll clamps to the maximum.
            case SB_PAGEUP: position -= client.bottom; break;
            case SB_PAGEDOWN: position += client.bottom; break;
            case SB_TOP: position = 0; break;
            case SB_BOTTOM: position = d->pageHeight; break;
            case SB_THUMBTRACK:
            case SB_THUMBPOSITION: {
                SCROLLINFO info = {};
                info.cbSize = sizeof(info);
                info.fMask = SIF_TRACKPOS;
                GetScrollInfo(window, SB_VERT, &info);
                // While dragging, the thumb's track position is used.
                position = info.nTrackPos;
                break;
            }
            default: break;
            }
            setScroll(d, position);
        }
        return 0;
    case WM_MOUSEWHEEL:
        // One wheel notch (120) moves 48 pixels at 96 DPI; turning the wheel away from the user
        // scrolls toward the top.
        if (d) setScroll(d, d->scroll - GET_WHEEL_DELTA_WPARAM(wParam) * scaled(48, d->dpi) / WHEEL_DELTA);
        return 0;
    case WM_COMMAND:
        // Check boxes send BN_SETFOCUS because they have BS_NOTIFY, and edit fields send
        // EN_SETFOCUS, so tabbing brings each control into view.
        if (d && (HIWORD(wParam) == BN_SETFOCUS || HIWORD(wParam) == EN_SETFOCUS))
            showControl(d, reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_CTLCOLORSTATIC:
        // The page is a plain window: its labels get the dialog's colour.
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        // The system brush is owned by the system and is not deleted.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Dialog* d = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        break;
    case WM_SIZE:
        // WM_SIZE also arrives during CreateWindowExW, before the page exists.
        if (d && d->page) layout(d);
        return 0;
    case WM_MOUSEWHEEL:
        // Wheel input on the dialog is forwarded, so it scrolls the page.
        if (d && d->page) return SendMessageW(d->page, message, wParam, lParam);
        return 0;
    case WM_DPICHANGED:
        if (d) {
            const RECT* r = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            applyDpi(d, HIWORD(wParam));
        }
        return 0;
    case WM_COMMAND:
        if (d && LOWORD(wParam) == IDOK) {
            // A failed save leaves done false, so the dialog stays open with its message.
            if (save(d)) d->done = true;
            return 0;
        }
        if (d && LOWORD(wParam) == IDCANCEL) {
            d->done = true;
            return 0;
        }
        return 0;
    case WM_CLOSE:
        // Closing from the title bar acts like Cancel.
        if (d) d->done = true;
        return 0;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Registers the dialog and page classes once per process. The two classes share every field but
// the procedure and the name.
void registerClasses(HINSTANCE instance) {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW c = {};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = dialogProc;
    c.hInstance = instance;
    c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kSettingsDialogClass;
    RegisterClassExW(&c);
    c.lpfnWndProc = pageProc;
    c.lpszClassName = kSettingsPageClass;
    RegisterClassExW(&c);
    registered = true;
}

}  // namespace

bool editSettings(HWND owner, const cli::BundleRequest& bundle, const cli::RuntimeFiles& runtime,
                  std::string* result) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    registerClasses(instance);
    Dialog d;
    d.bundle = bundle;
    d.runtime = &runtime;
    // The settings file sits at folder / bundle name / kBundleSettingsFileName.
    const fs::path file = fs::u8path(bundle.folder) / fs::u8path(bundle.name) / kBundleSettingsFileName;
    const std::map<std::string, std::int32_t> active = activeSettings(readFile(file));
    for (const SettingsKeyInfo& k : settingsKeys()) {
        KeyRow r;
        r.info = k;
        auto it = active.find(k.key);
        r.value = it != active.end() ? it->second : k.defaultValue;
        // Keys whose maximum is 1 become check boxes; all others become numeric fields.
        r.boolean = k.maxValue == 1;
        d.rows.push_back(r);
    }

    d.dpi = dpiOf(owner);
    RECT ownerRect;
    GetWindowRect(owner, &ownerRect);
    // The dialog opens offset from the owner's top-left corner, sized for the owner's DPI.
    const int w = scaled(560, d.dpi), h = scaled(520, d.dpi);
    const std::wstring title = L"Settings of " + wide(bundle.name);
    d.window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kSettingsDialogClass, title.c_str(),
                               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, ownerRect.left + scaled(40, d.dpi),
                               ownerRect.top + scaled(40, d.dpi), w, h, owner, nullptr, instance, &d);
    if (!d.window) {
        *result = "the settings dialog cannot be made";
        return false;
    }
    d.page = CreateWindowExW(WS_EX_CONTROLPARENT, kSettingsPageClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL,
                             0, 0, 10, 10, d.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSettingsPage)), instance,
                             &d);
    for (std::size_t i = 0; i < d.rows.size(); ++i) {
        KeyRow& r = d.rows[i];
        // Ids follow the scheme above: 2 * i for the key's control, and 2 * i + 1 for its label.
        const HMENU id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstKey + 2 * i));
        const std::wstring key = wide(r.info.key);
        if (r.boolean) {
            r.control = CreateWindowExW(0, L"BUTTON", key.c_str(),
                                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX | BS_NOTIFY, 0, 0, 10,
                                        10, d.page, id, instance, nullptr);
            SendMessageW(r.control, BM_SETCHECK, r.value ? BST_CHECKED : BST_UNCHECKED, 0);
        } else {
            r.control = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", std::to_wstring(r.value).c_str(),
                                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_NUMBER, 0, 0, 10, 10,
                                        d.page, id, instance, nullptr);
            // At most 4 characters, and ES_NUMBER admits only digits, so a minus sign cannot be
            // typed.
            SendMessageW(r.control, EM_SETLIMITTEXT, 4, 0);
            const std::wstring label = key + L" (0 to " + std::to_wstring(r.info.maxValue) + L")";
            r.label = CreateWindowExW(0, L"STATIC", label.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0, 0, 10, 10,
                                      d.page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstKey + 2 * i + 1)),
                                      instance, nullptr);
        }
        const std::wstring description =
            wide(r.info.comment) + L" (default " + std::to_wstring(r.info.defaultValue) + L")";
        r.description = CreateWindowExW(0, L"STATIC", description.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0, 0,
                                        10, 10, d.page, nullptr, instance, nullptr);
    }
    d.message = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_ENDELLIPSIS, 0, 0, 10,
                                10, d.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSettingsMessage)), instance,
                                nullptr);
    d.ok = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 10, 10,
                           d.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance, nullptr);
    d.cancel = CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, d.window,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), instance, nullptr);
    // Called once all controls exist: it sets the font and runs the first layout.
    applyDpi(&d, dpiOf(d.window));

    // Disabling the owner is what makes the dialog modal.
    EnableWindow(owner, FALSE);
    ShowWindow(d.window, SW_SHOW);
    if (!d.rows.empty()) SetFocus(d.rows[0].control);
    MSG msg;
    while (!d.done) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // A WM_QUIT taken here is posted again, so the owner's loop also ends.
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // for the owner's loop
            break;
        }
        if (IsDialogMessageW(d.window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The owner is enabled again before the dialog is destroyed, so activation returns to it.
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
    DestroyWindow(d.window);
    // The font is deleted only after the window that used it is gone.
    if (d.font) DeleteObject(d.font);
    *result = d.result;
    return d.written;
}

}  // namespace window
}  // namespace kx
