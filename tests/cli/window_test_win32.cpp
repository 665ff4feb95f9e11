// kestrix-window as a user drives it, through its controls' messages from
// another process: it lists the plug-ins of a folder with their probe's name,
// vendor, category and state (a refused one with the probe's reason, and no
// check box to tick), bridges the checked ones (the button, or Space and
// Enter), and the bundles it writes are those "kestrix sync" writes; its
// settings dialog shows and writes a bundle's settings. It runs in a desktop of Wine's X11 driver on a
// private Xvfb (tools/with-wine-x11-desktop.sh), so that the window is painted:
// screenshots are kept in build/win64/artefacts/ (kestrix-window.png,
// kestrix-window-settings.png).
#include "TestSupport.h"
#include "WindowControls.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace kxtest;
using namespace kx::window;
namespace fs = std::filesystem;

namespace {

// Both timeouts are two minutes: the first bounds a whole "kestrix" run in runWide, the second
// each wait for a scan or bridging to finish.
const int kCommandTimeoutMs = 120000;
const int kWaitMs = 120000;

// Both conversions go through std::filesystem paths, which convert between the UTF-8 strings used
// here and the UTF-16 strings that Windows calls take.
std::wstring wide(const std::string& s) { return fs::u8path(s).wstring(); }
std::string utf8(const std::wstring& s) { return fs::path(s).u8string(); }

// The window's program, kestrix and the runtime files in a folder of their own, as installed.
class Installation {
public:
    // The copies are chained with &&, so the first missing file stops the rest and leaves ok_
    // false; an empty peerBinDir() also gives false before anything is copied.
    Installation() {
        ok_ = !peerBinDir().empty() && copyFile(ownProgram("kestrix-window"), file("kestrix-window.exe")) &&
              copyFile(ownProgram("kestrix"), file("kestrix.exe")) &&
              copyFile(binDir() + pluginFile("Shim64"), file(pluginFile("Shim64"))) &&
              copyFile(binDir() + "Z4_controller.bin", file("Z4_controller.bin")) &&
              copyFile(peerBinDir() + "Z4_core.exe", file("Z4_core.exe"));
    }
    bool ok() const { return ok_; }
    // Files live in the TempFolder dir_, which is built before this constructor's body runs.
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    TempFolder dir_;
    bool ok_ = false;
};

// Polls every 100 ms and tests the condition before each sleep, so a condition that already holds
// returns true at once; false only once the deadline has passed with the check still failing.
template <typename Check>
bool waitFor(Check check, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!check()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A visible top-level window of a process, by class (the bridging window or
// its settings dialog).
HWND windowOf(DWORD processId, const wchar_t* windowClass) {
    // EnumWindows passes one LPARAM, so the process id, the wanted class and the result travel
    // together in this struct.
    struct Search {
        DWORD pid;
        const wchar_t* windowClass;
        HWND found;
    } search{processId, windowClass, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            Search* s = reinterpret_cast<Search*>(p);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            wchar_t cls[64] = {};
            // Class names longer than 63 characters come back cut short and so never match.
            GetClassNameW(w, cls, 64);
            if (pid == s->pid && std::wstring(cls) == s->windowClass && IsWindowVisible(w)) {
                s->found = w;
                // Returning FALSE ends the enumeration, so the first visible match is the one
                // returned.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string textOf(HWND w) {
    wchar_t buffer[2048] = {};
    DWORD_PTR result = 0;
    // With SMTO_ABORTIFHUNG and a five-second limit, a hung or slow window leaves the zeroed
    // buffer untouched and the result is "". Text longer than 2047 characters is cut.
    SendMessageTimeoutW(w, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &result);
    return utf8(buffer);
}

// The list view of another process, read and written through memory of that process.
class RemoteList {
public:
    // List-view messages that carry a pointer need that pointer to be valid in the list's own
    // process, so one block there holds an LVITEMW followed by room for kChars+1 wide characters.
    // If the allocation fails, ok() reports it.
    RemoteList(HANDLE process, HWND list) : process_(process), list_(list) {
        remote_ = static_cast<char*>(
            VirtualAllocEx(process, nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~RemoteList() {
        if (remote_) VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
    }
    bool ok() const { return remote_ != nullptr; }
    int count() const { return static_cast<int>(send(LVM_GETITEMCOUNT, 0, 0)); }
    std::string text(int item, int column) const {
        LVITEMW cell = {};
        cell.iSubItem = column;
        cell.cchTextMax = kChars;
        // The text buffer sits in the remote block straight after the LVITEMW, which is where the
        // read below looks for it.
        cell.pszText = reinterpret_cast<wchar_t*>(remote_ + sizeof(LVITEMW));
        if (!WriteProcessMemory(process_, remote_, &cell, sizeof(cell), nullptr)) return "<unwritable>";
        send(LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(remote_));
        // One more character than is read, all zero, so the string always ends even when the cell
        // fills all kChars characters.
        std::vector<wchar_t> buffer(kChars + 1, L'\0');
        if (!ReadProcessMemory(process_, remote_ + sizeof(LVITEMW), buffer.data(), kChars * sizeof(wchar_t), nullptr))
            return "<unreadable>";
        return utf8(buffer.data());
    }
    bool checked(int item) const {
        // The state image index is held in bits 12 to 15 of the item state; for a check-box list,
        // index 2 shows the box ticked and index 1 shows it empty.
        return ((send(LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >>
                12) == 2;
    }
    // The window may refuse the change, as it does for a refused row, so callers read checked()
    // back instead of trusting this call.
    void setChecked(int item, bool on) const { setState(item, LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(on ? 2 : 1)); }
    void select(int item) const {
        setState(item, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    }
    // The LVITEMW is written into the remote block first, because LVM_SETITEMSTATE reads it there.
    void setState(int item, UINT mask, UINT value) const {
        LVITEMW state = {};
        state.stateMask = mask;
        state.state = value;
        WriteProcessMemory(process_, remote_, &state, sizeof(state), nullptr);
        send(LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(remote_));
    }

private:
    static constexpr int kChars = 1024;
    // For example, with a 2-byte wchar_t the text part is 1025 × 2 = 2050 bytes after the item.
    static constexpr SIZE_T kSize = sizeof(LVITEMW) + (kChars + 1) * sizeof(wchar_t);
    LRESULT send(UINT message, WPARAM w, LPARAM l) const {
        DWORD_PTR result = 0;
        // A timeout leaves result at 0, so count() reads 0 and checked() reads false for a list
        // that does not answer.
        SendMessageTimeoutW(list_, message, w, l, SMTO_ABORTIFHUNG, 5000, &result);
        return static_cast<LRESULT>(result);
    }
    HANDLE process_;
    HWND list_;
    char* remote_ = nullptr;
};

std::vector<unsigned char> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file under a folder, by its path below it, with its bytes.
std::map<std::string, std::vector<unsigned char>> filesUnder(const std::string& folder) {
    // Keys are the paths below the folder with forward slashes. Because a std::map keeps them
    // sorted, two folders with the same files list them in the same order.
    std::map<std::string, std::vector<unsigned char>> files;
    std::error_code ec;
    const fs::path base = fs::u8path(folder);
    // An error ends the walk quietly, and whatever was gathered up to then is returned.
    for (fs::recursive_directory_iterator it(base, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            files[it->path().lexically_relative(base).generic_u8string()] = bytesOf(it->path());
    return files;
}

// --- A PNG of a screen area (stored deflate blocks: no compression needed) ---
std::uint32_t crc32(const unsigned char* data, std::size_t n, std::uint32_t crc = 0) {
    // The CRC-32 that PNG chunks carry, worked one bit at a time. The mask (0u - (crc & 1u)) is
    // all ones when the low bit is set and zero otherwise, so no branch is needed.
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
void bigEndian(std::string* out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>((v >> s) & 0xff));
}
void chunk(std::string* png, const char* type, const std::string& data) {
    // The length counts only the data, while the CRC covers the four type bytes plus the data.
    bigEndian(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png->append(body);
    bigEndian(png, crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}
bool writePng(const std::string& path, int width, int height, const std::vector<unsigned char>& bgra) {
    std::string raw;
    // Each scanline gets filter byte 0 and is followed by RGB taken from the BGRA pixels, with
    // alpha dropped. A 200×100 image gives 100 × (1 + 600) = 60100 raw bytes.
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            raw.push_back(static_cast<char>(p[2]));
            raw.push_back(static_cast<char>(p[1]));
            raw.push_back(static_cast<char>(p[0]));
        }
    }
    std::string z = "\x78\x01";
    // Stored deflate blocks hold at most 65535 bytes each, so 70000 raw bytes become blocks of
    // 65535 and 4465. The at == 0 test still writes one empty final block when there are no raw
    // bytes.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // Each block header is one byte set to 1 on the last block, followed by LEN and its ones'
        // complement NLEN, both little-endian.
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back(static_cast<char>(n & 0xff));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xff));
        z.push_back(static_cast<char>((~n >> 8) & 0xff));
        z.append(raw, at, n);
        if (at + n >= raw.size()) break;
    }
    // The zlib stream ends with the Adler-32 of the raw bytes, big-endian: two sums taken modulo
    // 65521, with b in the high half.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    bigEndian(&z, (b << 16) | a);
    std::string header;
    bigEndian(&header, static_cast<std::uint32_t>(width));
    bigEndian(&header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(&png, "IHDR", header);
    chunk(&png, "IDAT", z);
    chunk(&png, "IEND", "");
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out << png;
    return static_cast<bool>(out);
}

// The window's pixels as the screen shows them.
bool screenshot(HWND window, const std::string& path) {
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    // GetWindowRect includes the frame, so the capture takes in the title bar and borders as the
    // screen shows them.
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    // A negative height gives a top-down DIB, so rows arrive first to last in the order writePng
    // writes them.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The capture copies from the screen DC, so anything lying over the window is captured too.
    // That is why the test brings the window to the foreground and redraws it first.
    const bool copied = BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != 0;
    // Flushes GDI before the DIB bits are read, so the copied pixels are complete.
    GdiFlush();
    std::vector<unsigned char> pixels;
    if (copied && bits)
        pixels.assign(static_cast<unsigned char*>(bits), static_cast<unsigned char*>(bits) + std::size_t(w) * h * 4);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return copied && writePng(path, w, h, pixels);
}

// The reason that "kestrix sync --json" gives for a plug-in file.
std::string syncReason(const std::string& json, const std::string& file) {
    // Matching the name followed by a closing quote avoids matching a name that merely begins with
    // the given one.
    std::size_t at = json.find(file + "\"");
    if (at == std::string::npos) return "<no row>";
    at = json.find("\"reason\": \"", at);
    if (at == std::string::npos) return "<no reason>";
    std::string reason;
    // 11 is the length of "reason": ", so i starts at the first character of the value. A
    // backslash makes the next character literal, so \" yields a quote and \n yields the letter n.
    for (std::size_t i = at + 11; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        reason += json[i];
    }
    return reason;
}

// Runs a program with a wide command line (the folders' names are not ASCII),
// its output into a file; its exit code, or -1.
int runWide(const std::wstring& commandLine, const std::string& outputFile) {
    // The output handle is made inheritable, and inheritance is turned on in CreateProcessW, so
    // the child writes its output and errors into the file.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE output = CreateFileW(wide(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return -1;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    std::wstring command = commandLine;
    const BOOL started =
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // The child keeps its own inherited copy, so the parent's handle can be closed straight away.
    CloseHandle(output);
    if (!started) return -1;
    // Stays at -1 when the run times out and is killed, so that case reports -1 rather than the
    // code passed to TerminateProcess.
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, kCommandTimeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

std::wstring quoted(const std::string& text) { return L"\"" + wide(text) + L"\""; }

// kestrix-window started with its folders; ended when this ends.
struct WindowProcess {
    PROCESS_INFORMATION process = {};
    HWND window = nullptr;
    bool start(const Installation& install, const std::string& source, const std::string& dest) {
        // Every path is quoted, so folder names with spaces reach the program as single arguments.
        std::wstring command =
            quoted(install.file("kestrix-window.exe")) + L" --source " + quoted(source) + L" --dest " + quoted(dest);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return false;
        // Its controls are made after it, before it shows.
        return waitFor(
            [&] {
                window = windowOf(process.dwProcessId, kx::window::kBridgeWindowClass);
                // Waiting for IDCANCEL as well as a visible window makes sure the controls already
                // exist before the test looks them up.
                return window && IsWindowVisible(window) && GetDlgItem(window, IDCANCEL);
            },
            30000);
    }
    ~WindowProcess() {
        if (!process.hProcess) return;
        // Only a process that is still running is terminated. Either way it gets up to ten seconds
        // to end before its handles are closed.
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
};


// The dialog's control of a settings key (check box or edit field).
HWND keyControl(HWND page, const std::string& key) {
    // Key controls take ids kFirstKey + 2i, each with its label at the next id. The search stops
    // at the first id with no control, and a control with no label is matched by its own text.
    for (int i = 0;; ++i) {
        HWND control = GetDlgItem(page, kFirstKey + 2 * i);
        if (!control) return nullptr;
        HWND label = GetDlgItem(page, kFirstKey + 2 * i + 1);
        const std::string text = textOf(label ? label : control);
        // A label matches either the key itself or the key followed by " (", which allows a note
        // in brackets after the key.
        if (text == key || text.rfind(key + " (", 0) == 0) return control;
    }
}

std::string readText(const std::string& path) {
    const std::vector<unsigned char> bytes = bytesOf(fs::u8path(path));
    return std::string(bytes.begin(), bytes.end());
}

bool hasLine(const std::string& text, const std::string& line) {
    std::size_t start = 0;
    // Only lines that end in a newline are compared, so a last line without one is never matched.
    // A CR before the LF is dropped.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string l = text.substr(start, nl - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l == line) return true;
    }
    return false;
}

}  // namespace

TEST(KestrixWindow, ListsProbedPluginsAndBridgesTheCheckedOnesAsSyncDoes) {
    Installation install;
    ASSERT_TRUE(install.ok());
    TempFolder work;
    // Folder names that are not ASCII: the window speaks UTF-16 to Windows and UTF-8 to the bundle code.
    // (The test support's file helpers take narrow paths: here paths are UTF-8.)
    const fs::path base = fs::path(work.path());
    // The folder names hold non-ASCII characters, so both the command line and the window's file
    // handling are exercised with UTF-16 and UTF-8 names.
    const std::string source = (base / fs::u8path(u8"plug-ins \u00fc\u2713")).u8string(),
                      dest = (base / fs::u8path(u8"b\u00fcndel")).u8string(),
                      synced = (base / fs::u8path(u8"synced \u00e9")).u8string();
    ASSERT_TRUE(fs::create_directories(fs::u8path(source)));
    // Two plug-ins and one without a VST entry point.
    for (const char* plugin : {"kx_effect", "kx_instrument", "kx_noentry"})
        ASSERT_TRUE(fs::copy_file(fs::path(peerBinDir() + pluginFile(plugin)), fs::u8path(source) / pluginFile(plugin)));

    // What kestrix sync makes of the same folder, elsewhere.
    const std::string jsonFile = work.file("sync.json");
    // Sync writes to a separate folder, so that its bundles can later be compared file by file
    // with the window's.
    const int syncCode = runWide(quoted(install.file("kestrix.exe")) + L" sync " + quoted(source) + L" " +
                                     quoted(synced) + L" --json",
                                 jsonFile);
    const std::string json = readText(jsonFile);
    ASSERT_EQ(syncCode, 1) << json;  // 1: a plug-in was skipped

    // The window, its folders given on its command line.
    WindowProcess program;
    ASSERT_TRUE(program.start(install, source, dest)) << "the window did not show";
    const PROCESS_INFORMATION& process = program.process;
    const HWND window = program.window;
    HWND list = GetDlgItem(window, kList), bridge = GetDlgItem(window, IDOK), status = GetDlgItem(window, kStatus);
    ASSERT_TRUE(list && bridge && status);
    wchar_t cls[64] = {};
    GetClassNameW(list, cls, 64);
    // The RemoteList messages below assume a common-controls list view.
    EXPECT_EQ(utf8(cls), "SysListView32");
    RemoteList rows(process.hProcess, list);
    ASSERT_TRUE(rows.ok());

    // The status text is polled until it reports the scan's result. Only after that are the rows
    // counted.
    ASSERT_TRUE(waitFor([&] { return textOf(status).find("plug-ins found") != std::string::npos; }, kWaitMs))
        << "the scan did not end: " << textOf(status);
    ASSERT_EQ(rows.count(), 3);
    struct Expected {
        const char *file, *name, *vendor, *category, *bundle;
    };
    const Expected expected[] = {
        {"kx_effect.dll", "kx_effect", "Kestrix Test Plug-ins", "Effect", "kx_effect"},
        {"kx_instrument.dll", "kx_instrument", "Kestrix Test Plug-ins", "Synth", "kx_instrument"},
        {"kx_noentry.dll", "", "", "", ""},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(rows.text(i, kColumnFile), expected[i].file);
        EXPECT_EQ(rows.text(i, kColumnName), expected[i].name);
        EXPECT_EQ(rows.text(i, kColumnVendor), expected[i].vendor);
        EXPECT_EQ(rows.text(i, kColumnCategory), expected[i].category);
        EXPECT_EQ(rows.text(i, kColumnBundle), expected[i].bundle);
    }
    EXPECT_EQ(rows.text(0, kColumnState), "new");
    EXPECT_EQ(rows.text(1, kColumnState), "new");
    // The refused row gives the probe's reason, the one sync gives.
    EXPECT_EQ(rows.text(2, kColumnState), "refused: " + syncReason(json, "kx_noentry.dll"));
    // This rules out both reasons being empty, which would make the check above pass trivially.
    EXPECT_NE(syncReason(json, "kx_noentry.dll"), "");

    // Only the effect is checked; the refused one cannot be.
    for (int i = 0; i < 3; ++i) rows.setChecked(i, false);
    EXPECT_FALSE(IsWindowEnabled(bridge)) << "Bridge with nothing checked";
    rows.setChecked(0, true);
    // Trying to tick the refused row is the point: checked(2) must read false afterwards.
    rows.setChecked(2, true);
    EXPECT_TRUE(rows.checked(0));
    EXPECT_FALSE(rows.checked(1));
    EXPECT_FALSE(rows.checked(2)) << "a refused plug-in was checked";
    ASSERT_TRUE(IsWindowEnabled(bridge));
    DWORD_PTR ignored = 0;
    // BM_CLICK drives the button through its own click handling, just as a mouse click would.
    SendMessageTimeoutW(bridge, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    // Bridging finishes in the background; the status starting with "Done:" marks its end.
    ASSERT_TRUE(waitFor([&] { return textOf(status).rfind("Done:", 0) == 0; }, kWaitMs))
        << "bridging did not end: " << textOf(status);
    EXPECT_EQ(rows.text(0, kColumnState), "bridged");
    EXPECT_EQ(rows.text(1, kColumnState), "new");
    EXPECT_FALSE(fs::exists(fs::u8path(dest) / "kx_instrument")) << "an unchecked plug-in was bridged";

    // Then the instrument, by the keyboard: Space checks the selected row,
    // Enter bridges. The two bundles are those of sync, file by file.
    rows.select(1);
    // Posted messages go through the list's own message loop, as typed keys do. Each key-down is
    // followed by its key-up, with the key-up flags set in the high bits of its lParam.
    PostMessageW(list, WM_KEYDOWN, VK_SPACE, 0x00390001);
    PostMessageW(list, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0390001u));
    ASSERT_TRUE(waitFor([&] { return rows.checked(1); }, 10000)) << "Space did not check the selected row";
    PostMessageW(list, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(list, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC01C0001u));
    ASSERT_TRUE(waitFor([&] { return rows.text(1, kColumnState) == "bridged"; }, kWaitMs))
        << "bridging did not end: " << textOf(status);
    ASSERT_TRUE(waitFor([&] { return textOf(status).rfind("Done:", 0) == 0; }, kWaitMs));
    // Both folders now hold the effect and the instrument, so their sorted file lists and bytes
    // must match.
    const auto made = filesUnder(dest), bySync = filesUnder(synced);
    std::vector<std::string> madeNames, syncNames;
    for (const auto& f : made) madeNames.push_back(f.first);
    for (const auto& f : bySync) syncNames.push_back(f.first);
    EXPECT_EQ(madeNames, syncNames);
    EXPECT_EQ(made.size(), 10u);  // two bundles of five files
    for (const auto& f : made) {
        auto other = bySync.find(f.first);
        // A name missing from sync's folder is already reported by the name comparison above.
        if (other == bySync.end()) continue;
        EXPECT_TRUE(f.second == other->second) << f.first << " differs from the one sync wrote";
    }

    // The settings dialog of the effect's bundle shows what its file sets,
    // refuses a value out of range, and writes the changed keys, keeping the
    // user's other lines.
    const std::string settings = (fs::u8path(dest) / "kx_effect" / "Z4.Kestrix").u8string();
    {
        // Appending keeps the file the bridging wrote, and adds a value the dialog must show plus
        // a line it must keep.
        std::ofstream user(fs::u8path(settings), std::ios::binary | std::ios::app);  // UTF-8 path
        user << "USE_SEPARATED_GUI = 1\nMY OWN LINE\n";
    }
    rows.select(0);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(kSettings, BN_CLICKED), 0);
    HWND dialog = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dialog = windowOf(process.dwProcessId, kx::window::kSettingsDialogClass)) != nullptr; }, 30000))
        << "no settings dialog: " << textOf(status);
    EXPECT_EQ(textOf(dialog), "Settings of kx_effect");
    HWND page = GetDlgItem(dialog, kSettingsPage);
    HWND separated = keyControl(page, "USE_SEPARATED_GUI"), hang = keyControl(page, "HANG_TIMEOUT");
    ASSERT_TRUE(separated && hang);
    // The appended USE_SEPARATED_GUI = 1 has to show as a ticked box.
    EXPECT_EQ(SendMessageW(separated, BM_GETCHECK, 0, 0), BST_CHECKED) << "the file's value is not shown";
    EXPECT_EQ(textOf(hang), "0");
    // A snapshot of the file, taken so that the rejected save can be shown to leave it byte for
    // byte unchanged.
    const std::string before = readText(settings);
    // The click flips the box from checked to unchecked, which should be written as 0.
    SendMessageTimeoutW(separated, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    SendMessageTimeoutW(hang, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"9999"), SMTO_ABORTIFHUNG, 5000, &ignored);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(waitFor(
        [&] { return textOf(GetDlgItem(dialog, kSettingsMessage)).find("takes a value from 0 to 3600") != std::string::npos; },
        10000))
        << textOf(GetDlgItem(dialog, kSettingsMessage));
    EXPECT_TRUE(IsWindow(dialog)) << "a value out of range closed the dialog";
    EXPECT_EQ(readText(settings), before) << "a value out of range was written";
    SendMessageTimeoutW(hang, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"45"), SMTO_ABORTIFHUNG, 5000, &ignored);
    // A short pause before the screenshot, so the dialog has time to repaint with the new value.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        const fs::path shotFolder = (fs::u8path(binDir()) / ".." / "artefacts").lexically_normal();
        std::error_code e;
        fs::create_directories(shotFolder, e);
        screenshot(dialog, (shotFolder / "kestrix-window-settings.png").u8string());
    }
    // With 45 in range, OK should now save the file and close the dialog.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(waitFor([&] { return !IsWindow(dialog); }, 10000)) << "OK did not close the dialog";
    const std::string after = readText(settings);
    EXPECT_TRUE(hasLine(after, "USE_SEPARATED_GUI = 0")) << after;
    EXPECT_TRUE(hasLine(after, "HANG_TIMEOUT = 45")) << after;
    EXPECT_TRUE(hasLine(after, "MY OWN LINE")) << after;
    // The marker line is part of the bridged file, so its survival shows the file was updated
    // rather than rewritten from scratch.
    EXPECT_TRUE(hasLine(after, "# kestrix-made-by: sync")) << after;
    EXPECT_FALSE(hasLine(after, "USE_SEPARATED_GUI = 1")) << after;
    // The dialog disables the main window while it is open, so the main window must be enabled
    // again once it closes.
    EXPECT_TRUE(IsWindowEnabled(window)) << "the window stayed disabled after its dialog";

    // The screenshot, for a look.
    SetForegroundWindow(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // One second for the repaint to reach the screen before the pixels are copied.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const fs::path artefacts = (fs::u8path(binDir()) / ".." / "artefacts").lexically_normal();
    std::error_code ec;
    fs::create_directories(artefacts, ec);
    const std::string shot = (artefacts / "kestrix-window.png").u8string();
    EXPECT_TRUE(screenshot(window, shot));
    std::printf("screenshot: %s\n", shot.c_str());

    SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0) << "the window did not close";
}

// A move to a monitor of another DPI (WM_DPICHANGED, which Wine's single
// monitor never sends by itself): the window takes the suggested rectangle
// and scales its controls and columns.
TEST(KestrixWindow, ScalesItsControlsWhenItsDpiChanges) {
    Installation install;
    ASSERT_TRUE(install.ok());
    TempFolder work;
    const std::string source = (fs::path(work.path()) / "plug-ins").u8string();
    const std::string dest = (fs::path(work.path()) / "bundles").u8string();
    ASSERT_TRUE(fs::create_directories(fs::u8path(source)));
    WindowProcess program;
    ASSERT_TRUE(program.start(install, source, dest)) << "the window did not show";
    const HWND window = program.window, bridge = GetDlgItem(window, IDOK), list = GetDlgItem(window, kList);
    ASSERT_TRUE(waitFor([&] { return textOf(GetDlgItem(window, kStatus)).find("plug-ins found") != std::string::npos; },
                        kWaitMs));
    auto heightOf = [](HWND w) {
        RECT r;
        GetWindowRect(w, &r);
        return static_cast<int>(r.bottom - r.top);
    };
    // Wine has one monitor and one DPI: the screen's.
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    ASSERT_GT(dpi, 0);
    // The bridge button is 24 pixels high at 96 DPI and scales with the DPI; at 120 DPI it is
    // MulDiv(24, 120, 96) = 30.
    EXPECT_EQ(heightOf(bridge), MulDiv(24, dpi, 96));

    // For example, 96 DPI becomes 144. The suggested rectangle is then 40,30 to 1090,750, the
    // bridge button becomes 36 pixels high, and the first column becomes 240 pixels wide.
    const int newDpi = dpi * 3 / 2;
    const RECT suggested = {40, 30, 40 + MulDiv(700, newDpi, 96), 30 + MulDiv(480, newDpi, 96)};
    // The lParam of WM_DPICHANGED points at a RECT that the window reads in its own process, so
    // the RECT is placed there.
    void* remote = VirtualAllocEx(program.process.hProcess, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE,
                                  PAGE_READWRITE);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WriteProcessMemory(program.process.hProcess, remote, &suggested, sizeof(suggested), nullptr));
    DWORD_PTR ignored = 0;
    // SendMessageTimeoutW returns only once the window has handled the message, so the sizes read
    // next already show the rescaling.
    SendMessageTimeoutW(window, WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi), reinterpret_cast<LPARAM>(remote),
                        SMTO_ABORTIFHUNG, 5000, &ignored);
    RECT now;
    GetWindowRect(window, &now);
    EXPECT_EQ(now.left, suggested.left);
    EXPECT_EQ(now.top, suggested.top);
    EXPECT_EQ(now.right, suggested.right);
    EXPECT_EQ(now.bottom, suggested.bottom);
    EXPECT_EQ(heightOf(bridge), MulDiv(24, newDpi, 96));
    LRESULT width = 0;
    // Column 0's width comes back as the message result, written directly into width.
    SendMessageTimeoutW(list, LVM_GETCOLUMNWIDTH, 0, 0, SMTO_ABORTIFHUNG, 5000, reinterpret_cast<DWORD_PTR*>(&width));
    EXPECT_EQ(width, MulDiv(160, newDpi, 96));
    VirtualFreeEx(program.process.hProcess, remote, 0, MEM_RELEASE);
    SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    EXPECT_EQ(WaitForSingleObject(program.process.hProcess, 10000), WAIT_OBJECT_0) << "the window did not close";
}
