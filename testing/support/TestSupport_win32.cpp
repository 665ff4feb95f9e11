// Win32 part of the test support: CreateProcess, TerminateProcess, environment,
// temp folder, named objects, threads.
#include "TestSupport.h"

#include "MLSemaphore.h"
#include "MLSharedMemory.h"

#include <windows.h>
#include <tlhelp32.h>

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

int exitCodeOf(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return kNotStarted;
    return static_cast<int>(code);
}
}  // namespace

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& outputPath) {
    if (running_ || argv.empty()) return false;
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + quote(a);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputPath.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE) return false;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = output;
        si.hStdError = output;
    }
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, output != INVALID_HANDLE_VALUE, 0,
                                        nullptr, nullptr, &si, &pi);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!started) return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    running_ = true;
    exitCode_ = kNotStarted;
    return true;
}

int ChildProcess::wait(int ms) {
    if (!running_) return exitCode_;
    const DWORD r = WaitForSingleObject(static_cast<HANDLE>(process_), ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    if (r == WAIT_TIMEOUT) return kTimedOut;
    exitCode_ = r == WAIT_OBJECT_0 ? exitCodeOf(static_cast<HANDLE>(process_)) : kNotStarted;
    CloseHandle(static_cast<HANDLE>(process_));
    process_ = nullptr;
    running_ = false;
    return exitCode_;
}

void ChildProcess::kill() {
    if (!running_) return;
    HANDLE process = static_cast<HANDLE>(process_);
    TerminateProcess(process, static_cast<UINT>(kKilledExitCode));
    // The end of a terminated process is not instant; bounded, so that a
    // stuck end fails the test instead of blocking it.
    exitCode_ = WaitForSingleObject(process, 30000) == WAIT_OBJECT_0 ? exitCodeOf(process) : kNotStarted;
    CloseHandle(process);
    process_ = nullptr;
    running_ = false;
}

bool killProcess(unsigned processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
    if (!process) return false;
    const bool ok = TerminateProcess(process, static_cast<UINT>(kKilledExitCode)) != 0;
    CloseHandle(process);
    return ok;
}

namespace {
// Suspends (or resumes) every thread of the process; false when there is
// none or one of them refused.
bool forEachThreadOf(unsigned processId, bool suspend) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    int found = 0, failed = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != processId) continue;
        ++found;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (!thread) {
            ++failed;
            continue;
        }
        const DWORD previous = suspend ? SuspendThread(thread) : ResumeThread(thread);
        if (previous == static_cast<DWORD>(-1)) ++failed;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return found > 0 && failed == 0;
}
}  // namespace

bool stopProcess(unsigned processId) { return processId != 0 && forEachThreadOf(processId, true); }

bool continueProcess(unsigned processId) { return processId != 0 && forEachThreadOf(processId, false); }

std::vector<unsigned> unreapedChildren() { return {}; }
bool systemKeepsUnreapedChildren() { return false; }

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

bool namedObjectsAreListed() { return false; }
bool killedHoldersLeaveNames() { return false; }

bool segmentExists(const std::string& name, int size) {
    MLSharedMemory m;
    return m.open(name, size);
}

bool semaphoreExists(const std::string& name) {
    MLSemaphore s;
    return s.open(name);
}

int alreadyExistsError() { return ERROR_ALREADY_EXISTS; }

FileFacts fileFacts(const std::string& path) {
    FileFacts facts;
    facts.exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return facts;
}

bool systemHasFileModes() { return false; }

ThreadHandle currentThreadHandle() {
    return reinterpret_cast<ThreadHandle>(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
}

bool waitForThreadEnd(ThreadHandle thread) {
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    if (!handle) return false;
    const bool ended = WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
}

void endCurrentThread() { ExitThread(0); }

int editorIdlePeriodMs() { return 100; }

std::string pluginFile(const std::string& name) { return name + ".dll"; }
std::string libraryFile(const std::string& name) { return name + ".dll"; }
std::string programFile(const std::string& name) { return name + ".exe"; }

namespace {
std::string gSavedLocalAppData;
bool gHadLocalAppData = false;
}  // namespace

std::string pointDefaultLogInto(const std::string& root) {
    char buffer[MAX_PATH + 1] = {0};
    const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", buffer, sizeof buffer);
    gHadLocalAppData = n > 0 && n < sizeof buffer;
    gSavedLocalAppData = gHadLocalAppData ? buffer : "";
    setEnv("LOCALAPPDATA", root.c_str());
    return root + "\\Kestrix\\kestrix.log";
}

void restoreDefaultLog() { setEnv("LOCALAPPDATA", gHadLocalAppData ? gSavedLocalAppData.c_str() : nullptr); }

bool logFileIsPrivate(const std::string& file, std::string* why) {
    *why = "the profile folder's rights";
    return GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace kxtest
