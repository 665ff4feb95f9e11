// Win32: CreateProcess starts the tarrow; its process handle is kept while
// the link lives.
#include "TarrowLauncher.h"

#include "PathText_win32.h"

#include <windows.h>

namespace kx {

LaunchedTarrow::~LaunchedTarrow() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

void LaunchedTarrow::adopt(std::uint32_t id, void* handle) {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    id_ = id;
    handle_ = handle;
}

bool LaunchedTarrow::alive() const {
    return handle_ && id_ > 1 && WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT;
}

std::uint32_t LaunchedTarrow::endCode() const {
    DWORD code = 0;
    if (!handle_ || id_ <= 1 || !GetExitCodeProcess(static_cast<HANDLE>(handle_), &code) || code == STILL_ACTIVE)
        return 0;
    return code;
}

bool launchTarrow(const std::string& program, const std::string& linkName, LaunchedTarrow* launched) {
    const std::wstring p = widenPath(program), a = widenPath(linkName);
    if (p.empty()) return false;
    // The program as the first word, quoted; the link name as the only
    // parameter, quoted when it holds a space (link names never hold quotes).
    std::wstring commandLine = L"\"" + p + L"\"";
    if (!a.empty()) commandLine += a.find(L' ') == std::wstring::npos ? L" " + a : L" \"" + a + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(p.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    if (info.dwProcessId <= 1) {
        CloseHandle(info.hProcess);
        return false;
    }
    if (launched)
        launched->adopt(static_cast<std::uint32_t>(info.dwProcessId), info.hProcess);
    else
        CloseHandle(info.hProcess);
    return true;
}

}  // namespace kx
