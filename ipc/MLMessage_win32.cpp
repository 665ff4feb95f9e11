// Win32 part of the message sink: MessageBox, and FILE_APPEND_DATA for the log.
#include "MLMessage.h"

#include <windows.h>

void mlAppendToMessageLog(const char* path, const std::string& record) {
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
}

void mlShowMessageToUser(const char* text, const char* caption, unsigned flags) {
    UINT type = MB_OK;
    if (!(flags & kMLMessageNotTopMost)) type |= MB_TOPMOST;
    if (flags & kMLMessageWarningIcon) type |= MB_ICONWARNING;
    HWND owner = (flags & kMLMessageNoOwner) ? nullptr : GetActiveWindow();
    MessageBoxA(owner, text, caption, type);
}
