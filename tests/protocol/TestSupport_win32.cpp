// Win32 part of the test helpers.
#include "TestSupport.h"

#include <windows.h>

#include <cstdlib>

namespace kxtest {

namespace {
// Converts UTF-8 to UTF-16 in two calls, one to size and one to fill; empty input returns at once,
// since a zero length cannot be converted.
std::wstring widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}
}  // namespace

// Quotes the program and every argument into one command line; CreateProcessW needs that buffer
// writable, hence &cmd[0].
int runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
    std::wstring cmd = L"\"" + widen(program) + L"\"";
    for (const std::string& a : args) cmd += L" \"" + widen(a) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    // Only the process handle is waited on, so the thread handle is closed at once.
    CloseHandle(pi.hThread);
    int result = -1;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(pi.hProcess, &code)) result = static_cast<int>(code);
    } else {
        // On timeout or a failed wait the process is ended with code 1 and given up to 5 s to go,
        // and the result stays -1.
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hProcess);
    return result;
}

// Converts the configured folder into a Windows path: "/opt/kx/bin32" with name "kxpeer" becomes
// "Z:\opt\kx\bin32\kxpeer.exe".
std::string peerProgram(const std::string& name) {
    std::string bin = peerBinFolder();
    if (bin.empty()) return bin;
    if (bin[0] == '/') bin = "Z:" + bin;  // a Unix path seen through Wine's drive Z:
    for (char& c : bin)
        if (c == '/') c = '\\';
    return bin + "\\" + name + ".exe";
}

// Changes the C runtime's copy of the environment.
void setEnvironment(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

// GetModuleFileNameA returns the path in the ANSI code page and its length, which sizes the
// string; with no separator, npos + 1 is 0 and only name + ".exe" remains.
std::string ownProgram(const std::string& name) {
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string self(buf, n);
    return self.substr(0, self.find_last_of("\\/") + 1) + name + ".exe";
}

}  // namespace kxtest
