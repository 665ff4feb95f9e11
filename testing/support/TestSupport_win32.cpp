// Win32 implementation of the test support: CreateProcess, environment, temp folder.
#include "TestSupport.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace kxtest {

namespace {
// Quotes one argument the way the C runtime's command-line parser reads it back.
std::string quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (size_t i = 0; i < arg.size(); ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out += arg[i];
    }
    return out + "\"";
}
}  // namespace

int runProcess(const std::vector<std::string>& argv, int timeoutMs) {
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + quote(a);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    int result;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
        result = -2;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result = static_cast<int>(code);
    }
    CloseHandle(pi.hProcess);
    return result;
}

bool killProcess(unsigned processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
    if (!process) return false;
    const bool ok = TerminateProcess(process, 1) != 0;
    CloseHandle(process);
    return ok;
}

void setEnv(const char* name, const char* value) {
    SetEnvironmentVariableA(name, value);
    _putenv_s(name, value ? value : "");
}

std::string tempPath(const std::string& prefix, const std::string& suffix) {
    static std::atomic<int> counter{0};
    char dir[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof(dir), dir);
    std::string base = n ? std::string(dir, n) : std::string(".\\");
    return base + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + suffix;
}

bool removeFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

std::vector<std::string> namedObjectsContaining(const std::string&) { return {}; }

std::string pluginFile(const std::string& name) { return name + ".dll"; }
std::string programFile(const std::string& name) { return name + ".exe"; }

}  // namespace kxtest
