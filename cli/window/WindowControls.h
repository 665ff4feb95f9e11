// The window classes and control ids of kestrix-window: its own window
// proc, its settings dialog and the test that drives both from another
// process use this one table.
#pragma once

namespace kx {
namespace window {

inline constexpr wchar_t kBridgeWindowClass[] = L"KestrixBridgeWindow";
inline constexpr wchar_t kSettingsDialogClass[] = L"KestrixSettings";
inline constexpr wchar_t kSettingsPageClass[] = L"KestrixSettingsPage";

// The bridging window's controls (Bridge is IDOK, Close IDCANCEL).
enum Control : int {
    kSourceLabel = 100,
    kSourceEdit = 101,
    kSourceBrowse = 102,
    kDestLabel = 103,
    kDestEdit = 104,
    kDestBrowse = 105,
    kRefresh = 106,
    kList = 107,
    kProgress = 108,
    kStatus = 109,
    kSettings = 110,
};

// The list's columns.
enum Column : int { kColumnFile, kColumnName, kColumnVendor, kColumnCategory, kColumnBundle, kColumnState, kColumns };

// The settings dialog's: its message line, its page of keys, and key i's
// check box or edit field (kFirstKey + 2 * i) with an edit field's label (+ 1).
inline constexpr int kSettingsMessage = 900;
inline constexpr int kSettingsPage = 901;
inline constexpr int kFirstKey = 1000;

}  // namespace window
}  // namespace kx
