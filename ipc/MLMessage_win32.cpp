// Win32 part of the message sink: MessageBox.
#include "MLMessage.h"

#include <windows.h>

// Topmost unless kMLMessageNotTopMost, a warning icon on request, owned by the active window
// unless kMLMessageNoOwner.
void mlShowMessageToUser(const char* text, const char* caption, unsigned flags) {
    UINT type = MB_OK;
    if (!(flags & kMLMessageNotTopMost)) type |= MB_TOPMOST;
    if (flags & kMLMessageWarningIcon) type |= MB_ICONWARNING;
    HWND owner = (flags & kMLMessageNoOwner) ? nullptr : GetActiveWindow();
    MessageBoxA(owner, text, caption, type);
}

// Always topmost; true only when Yes is chosen.
bool mlAskUserYesNo(const char* text, const char* caption) {
    return MessageBoxA(GetActiveWindow(), text, caption, MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) == IDYES;
}
