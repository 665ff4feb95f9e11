// kestrix-window: bridges 32-bit VST 2.x plug-ins in a window, as "kestrix
// sync" does (the same kx_cli code, the same bundles), for the plug-ins the
// user checks.
//   kestrix-window.exe [--source FOLDER] [--dest FOLDER]
// The folders given preset the fields (and are scanned at once). The last
// folders used are remembered in HKCU\Software\Kestrix\Window, values
// "PluginFolder" and "BundleFolder". The runtime files come from the folder of
// the program, as for kestrix.exe beside it.
//
// The list shows every plug-in library under the plug-in folder with its name,
// vendor and category as its probe reports them, its bundle's name and its
// state: "new" (no bundle yet), "bridged" (its bundle is current), "outdated"
// (its bundle's files differ from this installation's or the plug-in), or
// "refused: " and the probe's reason; after Bridge, "bridged", "updated" or
// "failed: " and why. Probing and bridging run on worker threads, which post
// their progress and results to the window.
#include "BundleMaker.h"
#include "CliSystem.h"
#include "CommandLine.h"
#include "FolderSync.h"
#include "PluginProbe.h"
#include "SettingsDialog.h"
#include "WindowControls.h"
#include "WindowText.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kx;
using namespace kx::window;

namespace {

// Key under HKEY_CURRENT_USER that registryText reads and remember() writes. Both folder values
// live here, stored as the text of the edit fields.
const wchar_t kRegistryKey[] = L"Software\\Kestrix\\Window";

// Messages from the worker threads.
enum : UINT {
    // kScanDone and kBridgeRow carry a heap object. The window takes it over only when
    // PostMessageW succeeds; otherwise the worker's unique_ptr still owns it and frees it.
    // kBridgeDone carries nothing and is posted once, after the bridging loop has finished or
    // stopped.
    kScanProgress = WM_APP + 1,  // wParam: files begun, lParam: total
    kScanDone = WM_APP + 2,      // lParam: ScanResult*, the window's now
    kBridgeRow = WM_APP + 3,     // lParam: BridgedRow*, the window's now
    kBridgeDone = WM_APP + 4,
};


// Result of one scan, built on the worker thread. onScanned drops a result whose generation
// differs from generation_. options records the folders that were scanned.
struct ScanResult {
    unsigned generation = 0;
    bool ok = false;
    std::string reason;
    cli::SyncOptions options;
    cli::SyncPlan plan;
};

// Outcome for one plug-in. row is the index into rows_ taken when bridge() started. onBridged
// ignores a row index past the end of rows_.
struct BridgedRow {
    std::size_t row = 0;
    cli::SyncRow result;
};

// One list item. rows_[i] is list item i, because onScanned appends to both in the same order and
// scan() clears both.
struct Row {
    cli::PlannedPlugin plugin;
    std::string state;
};

// Runs the main window on the UI thread and starts worker threads that report back only through
// posted messages. Control handles are created once. The rows, options_ and the busy and bridging
// flags change only on the UI thread, in the message handlers.
class BridgeWindow {
public:
    bool create(const std::string& source, const std::string& dest);
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND handle() const { return window_; }

private:
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void makeControls();
    void layout();
    void applyDpi(UINT dpi);
    void setColumns();
    void browse(HWND edit);
    void scan();
    void onScanned(std::unique_ptr<ScanResult> result);
    void bridge();
    void onBridged(std::unique_ptr<BridgedRow> done);
    void onBridgeDone();
    void openSettings();
    void setBusy(bool busy);
    void setStatus(const std::string& text);
    void showRow(std::size_t index);
    void updateButtons();
    bool checkable(std::size_t index) const;
    int selectedRow() const;
    void remember();

    // Set in proc at WM_NCCREATE, before CreateWindowExW in create() returns. Messages handled
    // during creation therefore already see it.
    HWND window_ = nullptr;
    HWND sourceLabel_ = nullptr, source_ = nullptr, sourceBrowse_ = nullptr;
    HWND destLabel_ = nullptr, dest_ = nullptr, destBrowse_ = nullptr, refresh_ = nullptr;
    HWND list_ = nullptr, progress_ = nullptr, status_ = nullptr, settings_ = nullptr, bridge_ = nullptr;
    HWND close_ = nullptr;
    HFONT font_ = nullptr;
    // create() sets this to 0 before its first applyDpi, so that call never returns early, even at
    // 96 DPI.
    UINT dpi_ = 96;
    cli::RuntimeFiles runtime_;
    // When false, scan() and bridge() do nothing and both action buttons stay disabled.
    // runtimeMissing_ holds what was not found, for the status line.
    bool runtimeFound_ = false;
    std::string runtimeMissing_;
    // bridge() and openSettings() use this dest, not the edit field. Editing the field after a
    // scan does not redirect bundles until the next scan.
    cli::SyncOptions options_;  // of the rows shown
    std::vector<Row> rows_;
    // Set by setBusy for the whole of a scan or a bridge run. It disables the folder controls and
    // the action buttons, and LVN_ITEMCHANGING then refuses check changes.
    bool busy_ = false;
    bool filling_ = false;  // rows being inserted: their check changes are the window's
    // Incremented by each scan() and copied into its ScanResult.
    unsigned generation_ = 0;
    // bridgeCount_ is the number of rows sent to the worker. bridgeDone_ counts results received
    // and drives the progress bar. bridgeWritten_ counts the Bridged, Updated and Unchanged
    // outcomes.
    std::size_t bridgeCount_ = 0, bridgeDone_ = 0, bridgeWritten_ = 0;
    // True from bridge() until kBridgeDone arrives. WM_CLOSE defers closing while it is set.
    bool bridging_ = false;
    // Closed while bridging: the bundle being written is finished, the rest
    // is left, then the window closes.
    std::shared_ptr<std::atomic<bool>> stopBridging_;
    // Set by WM_CLOSE during bridging. onBridgeDone then destroys the window instead of reporting.
    bool closeAfterBridging_ = false;
};

// Reads one REG_SZ value. It returns an empty string when the key or value is absent, is of
// another type, or does not fit the 32768-character buffer. size is in bytes, as RegGetValueW
// requires.
std::wstring registryText(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CURRENT_USER, kRegistryKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::wstring();
    return buffer;
}

// The size passed counts the terminating null, in bytes. For example, a 4-character path gives (4
// + 1) * 2 = 10 bytes. A failed write is not reported.
void setRegistryText(HKEY key, const wchar_t* name, const std::wstring& text) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Returns the input unchanged when fs::absolute fails. Otherwise "." and ".." are resolved
// lexically. For example, "a\\..\\vst" from C:\\w gives "C:\\w\\vst".
std::string absolute(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::u8path(path), ec);
    return ec ? path : p.lexically_normal().u8string();
}

// Refusal wins over bundle state, so a refused plug-in with an old bundle still shows "refused: ".
std::string plannedState(const cli::PlannedPlugin& p) {
    if (!p.probe.ok) return "refused: " + p.probe.reason;
    if (!p.bundleExists) return "new";
    return p.bundleCurrent ? "bridged" : "outdated";
}

// Unchanged counts as "bridged" because its bundle is current. Skipped carries the probe's
// refusal. Every other outcome is shown as a failure with its reason.
std::string bridgedState(const cli::SyncRow& r) {
    switch (r.outcome) {
    case cli::SyncOutcome::Bridged:
    case cli::SyncOutcome::Unchanged: return "bridged";
    case cli::SyncOutcome::Updated: return "updated";
    case cli::SyncOutcome::Skipped: return "refused: " + r.reason;
    default: return "failed: " + r.reason;
    }
}

// Child controls start at 10x10 and are placed by layout(). For a child window the HMENU argument
// is its control id.
HWND control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, DWORD exStyle = 0) {
    return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

// Order matters here. The runtime files are located first, the window is created (proc stores
// this), controls are made, and the window is sized and laid out at its DPI. Only then are the
// fields filled and a scan started. Returns false only when the class or window cannot be made.
bool BridgeWindow::create(const std::string& source, const std::string& dest) {
    std::string missing;
    const std::string folder = cli::programFolder();
    // The runtime files must sit in the program's own folder. An empty programFolder counts as not
    // found.
    runtimeFound_ = !folder.empty() && runtime_.findIn(folder, &missing);
    runtimeMissing_ = folder.empty() ? "the program's own folder" : missing;

    WNDCLASSEXW c = {};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    c.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kBridgeWindowClass;
    if (!RegisterClassExW(&c)) return false;
    // this travels as the creation parameter; proc stores it in GWLP_USERDATA at WM_NCCREATE.
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kBridgeWindowClass, L"Kestrix: bridge 32-bit plug-ins",
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 800, 500, nullptr,
                              nullptr, c.hInstance, this);
    if (!window_) return false;
    makeControls();
    dpi_ = 0;
    const UINT dpi = dpiOf(window_);
    // The window's size at its DPI.
    SetWindowPos(window_, nullptr, 0, 0, scaled(900, dpi), scaled(560, dpi), SWP_NOMOVE | SWP_NOZORDER);
    applyDpi(dpi);

    // A folder given on the command line wins and is made absolute. Otherwise the remembered value
    // is used as stored, and is empty if none was saved.
    const std::wstring from = source.empty() ? registryText(L"PluginFolder") : wide(absolute(source));
    const std::wstring to = dest.empty() ? registryText(L"BundleFolder") : wide(absolute(dest));
    SetWindowTextW(source_, from.c_str());
    SetWindowTextW(dest_, to.c_str());
    ShowWindow(window_, SW_SHOW);
    SetFocus(list_);
    // A scan starts at once only when the runtime was found and both folders are known.
    if (!runtimeFound_) {
        setStatus("This installation is incomplete: " + runtimeMissing_ + " is missing.");
    } else if (!from.empty() && !to.empty()) {
        scan();
    } else {
        setStatus("Choose the folder of the 32-bit plug-ins and the folder for the bridged ones.");
    }
    // Run even without a scan, so Bridge and Settings start disabled while rows_ is empty.
    updateButtons();
    return true;
}

// With WS_EX_CONTROLPARENT and IsDialogMessageW, creation order is the Tab order. A label's &
// mnemonic moves the focus to the edit field created right after it.
void BridgeWindow::makeControls() {
    // In tab order.
    sourceLabel_ = control(window_, L"STATIC", L"&Plug-ins folder (32-bit):", SS_LEFT, kSourceLabel);
    source_ = control(window_, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kSourceEdit, WS_EX_CLIENTEDGE);
    sourceBrowse_ = control(window_, L"BUTTON", L"B&rowse...", WS_TABSTOP | BS_PUSHBUTTON, kSourceBrowse);
    destLabel_ = control(window_, L"STATIC", L"B&undles folder:", SS_LEFT, kDestLabel);
    dest_ = control(window_, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kDestEdit, WS_EX_CLIENTEDGE);
    destBrowse_ = control(window_, L"BUTTON", L"Br&owse...", WS_TABSTOP | BS_PUSHBUTTON, kDestBrowse);
    refresh_ = control(window_, L"BUTTON", L"&Scan", WS_TABSTOP | BS_PUSHBUTTON, kRefresh);
    list_ = control(window_, WC_LISTVIEWW, L"Plug-ins",
                    WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL, kList, WS_EX_CLIENTEDGE);
    // With LVS_EX_CHECKBOXES, state image 1 means unchecked and 2 means checked. LVN_ITEMCHANGING
    // tests exactly these.
    ListView_SetExtendedListViewStyle(list_, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    const wchar_t* titles[kColumns] = {L"Plug-in file", L"Name", L"Vendor", L"Category", L"Bundle", L"State"};
    for (int i = 0; i < kColumns; ++i) {
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = const_cast<wchar_t*>(titles[i]);
        column.cx = 100;
        column.iSubItem = i;
        SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
    progress_ = control(window_, PROGRESS_CLASSW, L"", 0, kProgress);
    status_ = control(window_, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kStatus);
    settings_ = control(window_, L"BUTTON", L"Se&ttings...", WS_TABSTOP | BS_PUSHBUTTON, kSettings);
    // IDOK with BS_DEFPUSHBUTTON makes Enter run bridge(). IDCANCEL makes Esc post WM_CLOSE, like
    // the Close button.
    bridge_ = control(window_, L"BUTTON", L"&Bridge", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK);
    close_ = control(window_, L"BUTTON", L"Close", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL);
}

// Widths are given at 96 DPI and scaled to dpi_.
void BridgeWindow::setColumns() {
    const int widths[kColumns] = {160, 130, 150, 80, 130, 300};
    for (int i = 0; i < kColumns; ++i) ListView_SetColumnWidth(list_, i, scaled(widths[i], dpi_));
}

// The new font is applied to every control before the old one is deleted, so no control keeps a
// deleted font. Columns and positions are then recomputed for the new scale.
void BridgeWindow::applyDpi(UINT dpi) {
    if (dpi == dpi_) return;
    dpi_ = dpi;
    HFONT old = font_;
    font_ = messageFont(dpi);
    setFontOfTree(window_, font_);
    if (old) DeleteObject(old);
    setColumns();
    layout();
}

void BridgeWindow::layout() {
    RECT client;
    GetClientRect(window_, &client);
    const int m = scaled(10, dpi_), line = scaled(24, dpi_), button = scaled(96, dpi_), label = scaled(170, dpi_);
    const int w = client.right, h = client.bottom;
    const int textTop = scaled(4, dpi_);
    int y = m;
    MoveWindow(sourceLabel_, m, y + textTop, label, line, TRUE);
    // std::max keeps widths from going negative when the window is narrower than the fixed parts.
    MoveWindow(source_, m + label, y, std::max(0, w - 3 * m - label - button), line, TRUE);
    MoveWindow(sourceBrowse_, w - m - button, y, button, line, TRUE);
    y += line + m / 2;
    MoveWindow(destLabel_, m, y + textTop, label, line, TRUE);
    MoveWindow(dest_, m + label, y, std::max(0, w - 3 * m - label - button), line, TRUE);
    MoveWindow(destBrowse_, w - m - button, y, button, line, TRUE);
    y += line + m / 2;
    MoveWindow(refresh_, w - m - button, y, button, line, TRUE);
    y += line + m / 2;
    const int bottom = h - m - line;
    MoveWindow(list_, m, y, std::max(0, w - 2 * m), std::max(0, bottom - m - line - m / 2 - y), TRUE);
    MoveWindow(progress_, m, bottom - m / 2 - line, std::max(0, w - 2 * m), scaled(16, dpi_), TRUE);
    // Continuing the example, the status is 884-50-288 = 546 wide. Settings goes at x 576, Bridge
    // at 677 and Close at 778, leaving 5-pixel gaps between the buttons.
    MoveWindow(status_, m, bottom + textTop, std::max(0, w - 5 * m - 3 * button), line, TRUE);
    MoveWindow(settings_, w - 3 * m - 3 * button + 2 * m - m, bottom, button, line, TRUE);
    MoveWindow(bridge_, w - 2 * m - 2 * button + m / 2, bottom, button, line, TRUE);
    MoveWindow(close_, w - m - button, bottom, button, line, TRUE);
}

void BridgeWindow::setStatus(const std::string& text) { SetWindowTextW(status_, wide(text).c_str()); }

// Both fields are written, even an empty one. WM_CLOSE calls this when either has text, so an
// emptied field clears its stored value. If the key cannot be opened, nothing is saved.
void BridgeWindow::remember() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    setRegistryText(key, L"PluginFolder", wide(windowText(source_)));
    setRegistryText(key, L"BundleFolder", wide(windowText(dest_)));
    RegCloseKey(key);
}

// Uses the folder picker of IFileOpenDialog, or SHBrowseForFolderW when that COM object cannot be
// created. The picker opens at the folder in the field when its text parses. Cancelling leaves
// chosen empty and changes nothing. A chosen folder replaces the field and starts a scan once both
// fields have text.
void BridgeWindow::browse(HWND edit) {
    std::wstring chosen;
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                   reinterpret_cast<void**>(&dialog)))) {
        DWORD options = 0;
        dialog->GetOptions(&options);
        // FOS_FORCEFILESYSTEM limits the choice to file-system folders, so GetDisplayName with
        // SIGDN_FILESYSPATH can return a path.
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        IShellItem* current = nullptr;
        const std::wstring now = wide(windowText(edit));
        if (!now.empty() && SUCCEEDED(SHCreateItemFromParsingName(now.c_str(), nullptr, IID_IShellItem,
                                                                  reinterpret_cast<void**>(&current)))) {
            dialog->SetFolder(current);
            current->Release();
        }
        if (SUCCEEDED(dialog->Show(window_))) {
            IShellItem* item = nullptr;
            if (SUCCEEDED(dialog->GetResult(&item))) {
                PWSTR path = nullptr;
                if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                    chosen = path;
                    CoTaskMemFree(path);
                }
                item->Release();
            }
        }
        dialog->Release();
    } else {
        BROWSEINFOW info = {};
        info.hwndOwner = window_;
        info.lpszTitle = edit == source_ ? L"The folder of the 32-bit plug-ins" : L"The folder for the bundles";
        info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
        if (list) {
            wchar_t path[MAX_PATH] = {};
            if (SHGetPathFromIDListW(list, path)) chosen = path;
            CoTaskMemFree(list);
        }
    }
    if (chosen.empty()) return;
    SetWindowTextW(edit, chosen.c_str());
    if (!windowText(source_).empty() && !windowText(dest_).empty()) scan();
}

// The progress bar is reset to 0 both when work starts and when it ends.
void BridgeWindow::setBusy(bool busy) {
    busy_ = busy;
    for (HWND c : {source_, sourceBrowse_, dest_, destBrowse_, refresh_}) EnableWindow(c, !busy);
    SendMessageW(progress_, PBM_SETPOS, 0, 0);
    updateButtons();
}

// Only rows whose probe succeeded can be checked or bridged. An out-of-range index counts as not
// checkable.
bool BridgeWindow::checkable(std::size_t index) const {
    return index < rows_.size() && rows_[index].plugin.probe.ok;
}

int BridgeWindow::selectedRow() const {
    return ListView_GetNextItem(list_, -1, LVNI_SELECTED);
}

// Bridge needs at least one checked row. Settings needs a selected row that has a bundle;
// openSettings also requires a successful probe.
void BridgeWindow::updateButtons() {
    bool anyChecked = false;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        anyChecked = anyChecked || ListView_GetCheckState(list_, static_cast<int>(i));
    const int selected = selectedRow();
    const bool hasBundle = selected >= 0 && static_cast<std::size_t>(selected) < rows_.size() &&
                           rows_[static_cast<std::size_t>(selected)].plugin.bundleExists;
    // A button that loses its enabled state while it has the focus leaves
    // the keyboard nowhere: the list takes it.
    const HWND focus = GetFocus();
    EnableWindow(bridge_, !busy_ && runtimeFound_ && anyChecked);
    EnableWindow(settings_, !busy_ && runtimeFound_ && hasBundle);
    if (focus && !IsWindowEnabled(focus)) SetFocus(list_);
}

// Writes every column of one existing list item from rows_[index]. Category is left blank for a
// refused plug-in. text lives until SendMessageW returns, so the list copies a valid buffer.
void BridgeWindow::showRow(std::size_t index) {
    const Row& r = rows_[index];
    const cli::ProbeResult& p = r.plugin.probe;
    const std::string texts[kColumns] = {
        fs::u8path(r.plugin.source).filename().u8string(),
        p.name,
        p.vendor,
        p.ok ? cli::categoryText(p.category) : std::string(),
        r.plugin.bundle,
        r.state,
    };
    const int item = static_cast<int>(index);
    for (int i = 0; i < kColumns; ++i) {
        std::wstring text = wide(texts[i]);
        LVITEMW cell = {};
        cell.iSubItem = i;
        cell.pszText = &text[0];
        SendMessageW(list_, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&cell));
    }
}

void BridgeWindow::scan() {
    // Returns silently when busy or when the runtime is missing; the status already explains the
    // latter.
    if (busy_ || !runtimeFound_) return;
    if (windowText(source_).empty() || windowText(dest_).empty()) {
        setStatus("Choose both folders first.");
        return;
    }
    cli::SyncOptions options;
    options.source = absolute(windowText(source_));
    options.dest = absolute(windowText(dest_));
    // The fields get the absolute forms back, so the user sees, and remember() stores, what was
    // scanned.
    SetWindowTextW(source_, wide(options.source).c_str());
    SetWindowTextW(dest_, wide(options.dest).c_str());
    remember();
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency() of 0 (unknown) gives 1 job, 2 gives 2, and 8 gives 4.
    options.jobs = std::max(1, std::min(cpus, 4));  // as kestrix sync
    // filling_ is set while deleting so any list notifications sent meanwhile are not handled as
    // the user's.
    filling_ = true;
    ListView_DeleteAllItems(list_);
    filling_ = false;
    rows_.clear();
    setBusy(true);
    setStatus("Looking for plug-ins in " + options.source + "...");
    // The worker receives copies of the handle, the generation, the options and the runtime files,
    // and reads nothing of the window object.
    const unsigned generation = ++generation_;
    const HWND window = window_;
    const cli::RuntimeFiles runtime = runtime_;
    std::thread([window, generation, options, runtime]() {
        std::unique_ptr<ScanResult> result(new ScanResult);
        result->generation = generation;
        result->options = options;
        auto progress = [window](std::size_t number, std::size_t total, const std::string&) {
            PostMessageW(window, kScanProgress, static_cast<WPARAM>(number), static_cast<LPARAM>(total));
        };
        result->ok = cli::planSync(options, runtime, progress, &result->plan, &result->reason);
        // If the post fails, for example because the window is gone, result is freed here.
        if (PostMessageW(window, kScanDone, 0, reinterpret_cast<LPARAM>(result.get()))) result.release();
    }).detach();
}

// The unique_ptr frees the result on every return. Busy is cleared before the ok test, so a failed
// scan also re-enables the controls.
void BridgeWindow::onScanned(std::unique_ptr<ScanResult> result) {
    if (result->generation != generation_) return;
    setBusy(false);
    if (!result->ok) {
        setStatus("Cannot scan: " + result->reason + ".");
        return;
    }
    options_ = result->options;
    filling_ = true;
    std::size_t refused = 0;
    for (const cli::PlannedPlugin& p : result->plan.plugins) {
        // Plug-ins the plan marks as ignored get no row.
        if (p.ignored) continue;
        Row row;
        row.plugin = p;
        row.state = plannedState(p);
        refused += p.probe.ok ? 0 : 1;
        rows_.push_back(row);
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(rows_.size() - 1);
        item.pszText = const_cast<wchar_t*>(L"");
        SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        showRow(rows_.size() - 1);
        // What a bridge would change is checked.
        ListView_SetCheckState(list_, item.iItem, p.probe.ok && !(p.bundleExists && p.bundleCurrent));
    }
    filling_ = false;
    // The first row is selected so the Settings button and keyboard focus have a target.
    if (!rows_.empty() && selectedRow() < 0)
        ListView_SetItemState(list_, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    setStatus(std::to_string(rows_.size()) + " plug-ins found, " + std::to_string(refused) +
              " refused. Check the ones to bridge and press Bridge.");
    updateButtons();
}

// Takes the checked, checkable rows with copies of their plugins, so the worker never reads rows_.
// Does nothing while busy, without a runtime, or when nothing qualifies (it then asks for checks).
void BridgeWindow::bridge() {
    if (busy_ || !runtimeFound_) return;
    std::vector<std::pair<std::size_t, cli::PlannedPlugin>> work;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (ListView_GetCheckState(list_, static_cast<int>(i)) && checkable(i)) work.push_back({i, rows_[i].plugin});
    if (work.empty()) {
        setStatus("Check the plug-ins to bridge first.");
        return;
    }
    setBusy(true);
    bridgeCount_ = work.size();
    bridgeDone_ = 0;
    bridgeWritten_ = 0;
    // Range 0..bridgeCount_. onBridged advances the bar by one per result.
    SendMessageW(progress_, PBM_SETRANGE32, 0, static_cast<LPARAM>(bridgeCount_));
    setStatus("Bridging " + std::to_string(bridgeCount_) + " plug-ins into " + options_.dest + "...");
    bridging_ = true;
    // A fresh flag per run, shared with the worker so it stays valid whichever side finishes last.
    stopBridging_ = std::make_shared<std::atomic<bool>>(false);
    const HWND window = window_;
    const cli::RuntimeFiles runtime = runtime_;
    const cli::SyncOptions options = options_;
    const std::shared_ptr<std::atomic<bool>> stop = stopBridging_;
    std::thread([window, work, runtime, options, stop]() {
        for (const auto& w : work) {
            // The flag is read only between plug-ins, so a writePlanned call in progress always
            // completes.
            if (*stop) break;
            std::unique_ptr<BridgedRow> done(new BridgedRow);
            done->row = w.first;
            done->result = cli::writePlanned(options, runtime, w.second);
            if (PostMessageW(window, kBridgeRow, 0, reinterpret_cast<LPARAM>(done.get()))) done.release();
        }
        // Posted whether the loop ran out or was stopped, so bridging_ and busy_ are always
        // cleared.
        PostMessageW(window, kBridgeDone, 0, 0);
    }).detach();
}

// Runs once per plug-in. Written rows are marked as having a current bundle and unchecked, while
// failures stay checked so the next Bridge retries them. filling_ is needed because busy_ is set,
// and LVN_ITEMCHANGING would otherwise refuse the uncheck.
void BridgeWindow::onBridged(std::unique_ptr<BridgedRow> done) {
    if (done->row >= rows_.size()) return;
    Row& row = rows_[done->row];
    row.state = bridgedState(done->result);
    const bool written = done->result.outcome == cli::SyncOutcome::Bridged ||
                         done->result.outcome == cli::SyncOutcome::Updated ||
                         done->result.outcome == cli::SyncOutcome::Unchanged;
    if (written) {
        ++bridgeWritten_;
        row.plugin.bundleExists = true;
        row.plugin.bundleCurrent = true;
        filling_ = true;
        ListView_SetCheckState(list_, static_cast<int>(done->row), FALSE);
        filling_ = false;
    }
    showRow(done->row);
    ++bridgeDone_;
    SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(bridgeDone_), 0);
}

// Busy is cleared first, then the window is either destroyed for a deferred close or shows the
// totals, for example "Done: 3 of 5 plug-ins bridged into ...".
void BridgeWindow::onBridgeDone() {
    bridging_ = false;
    setBusy(false);
    if (closeAfterBridging_) {
        DestroyWindow(window_);
        return;
    }
    setStatus("Done: " + std::to_string(bridgeWritten_) + " of " + std::to_string(bridgeCount_) +
              " plug-ins bridged into " + options_.dest + ".");
}

// Opens the modal settings dialog for the selected row's bundle in options_.dest. It needs an idle
// window, a selection, an existing bundle and a successful probe.
void BridgeWindow::openSettings() {
    const int selected = selectedRow();
    if (busy_ || selected < 0 || static_cast<std::size_t>(selected) >= rows_.size()) return;
    const Row& row = rows_[static_cast<std::size_t>(selected)];
    if (!row.plugin.bundleExists || !row.plugin.probe.ok) return;
    cli::BundleRequest request;
    request.pluginPath = row.plugin.source;
    request.folder = options_.dest;
    request.name = row.plugin.bundle;
    request.uniqueId = row.plugin.probe.uniqueId;
    request.category = row.plugin.probe.category;
    request.pluginName = row.plugin.probe.name;
    request.bySync = row.plugin.bySync;
    std::string result;
    // Written, the bundle is current (writeBundle brought every file up to date).
    if (editSettings(window_, request, runtime_, &result)) {
        Row& edited = rows_[static_cast<std::size_t>(selected)];
        edited.plugin.bundleCurrent = true;
        // Only "outdated" becomes "updated"; any other state is kept.
        if (edited.state == "outdated") edited.state = "updated";
        showRow(static_cast<std::size_t>(selected));
    }
    // A result beginning with "t" gets a capital and a full stop, so "the settings of X are
    // written" becomes "The settings of X are written.". Other results are shown as they are.
    if (!result.empty()) setStatus(result.substr(0, 1) == "t" ? "T" + result.substr(1) + "." : result);
    SetFocus(list_);
}

// Messages that arrive before WM_NCCREATE find no object pointer and go to DefWindowProcW.
LRESULT CALLBACK BridgeWindow::proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    BridgeWindow* self = reinterpret_cast<BridgeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<BridgeWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
    }
    return self ? self->handle(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT BridgeWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        // WM_SIZE also comes during CreateWindowExW, before makeControls, when list_ is still
        // null.
        if (list_) layout();
        return 0;
    case WM_GETMINMAXINFO: {
        MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // dpi_ is 0 between create()'s reset and its first applyDpi, so 96 is used for the minimum
        // size then.
        info->ptMinTrackSize.x = scaled(560, dpi_ ? dpi_ : 96);
        info->ptMinTrackSize.y = scaled(320, dpi_ ? dpi_ : 96);
        return 0;
    }
    case WM_DPICHANGED: {
        const RECT* r = reinterpret_cast<const RECT*>(lParam);
        // The suggested rectangle is applied first; applyDpi then redoes fonts, columns and layout
        // at the new scale.
        SetWindowPos(window_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        applyDpi(HIWORD(wParam));
        return 0;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: bridge(); return 0;
        // Posting WM_CLOSE sends Esc and the Close button down the same path as the title bar,
        // including the deferral while bridging.
        case IDCANCEL: PostMessageW(window_, WM_CLOSE, 0, 0); return 0;
        case kSourceBrowse: browse(source_); return 0;
        case kDestBrowse: browse(dest_); return 0;
        case kRefresh: scan(); return 0;
        case kSettings: openSettings(); return 0;
        default: break;
        }
        break;
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->hwndFrom != list_) break;
        // Returning TRUE vetoes the change. Unless filling_ is set, checking is refused while busy
        // or on a refused row, and unchecking is refused while busy.
        if (header->code == LVN_ITEMCHANGING) {
            // A refused plug-in cannot be checked, and nothing changes while busy.
            const NMLISTVIEW* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
            const bool checking = (change->uChanged & LVIF_STATE) &&
                                  (change->uNewState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) &&
                                  (change->uOldState & LVIS_STATEIMAGEMASK) != INDEXTOSTATEIMAGEMASK(2);
            const bool unchecking = (change->uChanged & LVIF_STATE) &&
                                    (change->uNewState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(1) &&
                                    (change->uOldState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
            if (!filling_ && change->iItem >= 0 &&
                ((checking && (busy_ || !checkable(static_cast<std::size_t>(change->iItem)))) ||
                 (unchecking && busy_)))
                return TRUE;
            return FALSE;
        }
        if (header->code == LVN_ITEMCHANGED) {
            // A refused row, selected, tells why in full in the status line.
            const NMLISTVIEW* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
            // Only a newly gained selection updates the status, and never while busy, when the
            // status shows progress.
            if (!filling_ && !busy_ && change->iItem >= 0 && static_cast<std::size_t>(change->iItem) < rows_.size() &&
                (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED)) {
                const Row& row = rows_[static_cast<std::size_t>(change->iItem)];
                if (!row.plugin.probe.ok)
                    setStatus(fs::u8path(row.plugin.source).filename().u8string() + " " + row.plugin.probe.reason);
            }
            // Runs on every item change, so Bridge follows the checks and Settings follows the
            // selection.
            updateButtons();
            return 0;
        }
        if (header->code == NM_DBLCLK) {
            openSettings();
            return 0;
        }
        break;
    }
    // The range is reset on every message because the total is known only from the worker.
    case kScanProgress:
        SendMessageW(progress_, PBM_SETRANGE32, 0, lParam);
        SendMessageW(progress_, PBM_SETPOS, wParam, 0);
        setStatus("Probing plug-in " + std::to_string(wParam) + " of " + std::to_string(lParam) + "...");
        return 0;
    case kScanDone:
        // Takes over the pointer the worker released after a successful post.
        onScanned(std::unique_ptr<ScanResult>(reinterpret_cast<ScanResult*>(lParam)));
        return 0;
    case kBridgeRow:
        onBridged(std::unique_ptr<BridgedRow>(reinterpret_cast<BridgedRow*>(lParam)));
        return 0;
    case kBridgeDone:
        onBridgeDone();
        return 0;
    case WM_CLOSE:
        // The folders are saved before the close may be deferred.
        if (!windowText(source_).empty() || !windowText(dest_).empty()) remember();
        if (bridging_) {
            // A bundle is not left half-written: the one being written is finished first.
            *stopBridging_ = true;
            closeAfterBridging_ = true;
            setStatus("Closing when the bundle being written is finished...");
            return 0;
        }
        DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        // Ends the GetMessageW loop in WinMain.
        PostQuitMessage(0);
        return 0;
    default: break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace

// COM is initialised single-threaded for the shell folder dialogs, and the common controls for the
// list view and progress bar.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    becomeDpiAware();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    cli::ParsedArguments parsed;
    std::string problem;
    // Missing options fall back to the empty default, so the remembered folders are used.
    cli::parseArguments(cli::utf8Arguments(0, nullptr), {{"--source", true}, {"--dest", true}}, &parsed, &problem);
    static BridgeWindow window;  // outlives the messages its worker threads post
    if (!window.create(parsed.last("--source", ""), parsed.last("--dest", ""))) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // IsDialogMessageW provides Tab, mnemonics, Enter and Esc for the main window.
        if (IsDialogMessageW(window.handle(), &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    CoUninitialize();
    // Worker threads still probing end with the process.
    ExitProcess(static_cast<UINT>(msg.wParam));
}
