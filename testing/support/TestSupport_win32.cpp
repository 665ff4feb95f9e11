// Win32 part of the test support: CreateProcess, TerminateProcess, environment,
// temp folder, named objects, threads.
#include "TestSupport.h"

#include "MLSemaphore.h"
#include "MLSharedMemory.h"

#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <atomic>
#include <set>
#include <cstdlib>

namespace kxtest {

namespace {
// Quotes one argument the way the C runtime's command-line parser reads it back.
std::string quote(const std::string& arg) {
    // A non-empty argument without space, tab or quote passes as is. Otherwise it is wrapped in
    // quotes; a run of backslashes is doubled only before a quote or the end, plus one more to
    // escape a quote. a"b becomes "a\"b", and an empty argument becomes "".
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (size_t i = 0; i < arg.size(); ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++backslashes;
            ++i;
        }
        // Trailing backslashes are doubled so they don't escape the closing quote.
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

// Joins the quoted arguments into one writable command line. No application name is passed, so the
// first token names the program. When redirecting, the file handle is made inheritable, serves as
// both stdout and stderr, and stdin is the parent's; handles are inherited only in that case.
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
    // The child holds its own copy of the output handle, so the parent's is closed whether or not
    // the start succeeded.
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!started) return false;
    // Only the process handle is kept, for wait and kill.
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    running_ = true;
    exitCode_ = kNotStarted;
    return true;
}

// Blocks up to ms, or without limit for a negative ms. When the wait ends for any reason but a
// timeout, the handle is closed and the code cached, so later calls return it; a failed wait gives
// kNotStarted.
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

// Works on any process by id; false if it can't be opened for termination or refuses.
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
    // The snapshot holds every thread in the system and is filtered by owner. Suspend counts
    // stack, so each stopProcess needs a matching continueProcess. A thread started after the
    // snapshot is not touched.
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

// Windows has no stop signal, so stopping suspends each thread instead.
bool stopProcess(unsigned processId) { return processId != 0 && forEachThreadOf(processId, true); }

bool continueProcess(unsigned processId) { return processId != 0 && forEachThreadOf(processId, false); }

// Windows keeps no zombie children, so there is never anything to report.
std::vector<unsigned> unreapedChildren() { return {}; }
bool systemKeepsUnreapedChildren() { return false; }

// Sets both the Win32 block, which children inherit, and the C runtime's copy that getenv reads.
// An empty value in _putenv_s removes the variable there, as null does for
// SetEnvironmentVariableA.
void setEnv(const char* name, const char* value) {
    SetEnvironmentVariableA(name, value);
    _putenv_s(name, value ? value : "");
}

// GetTempPathA's result ends in a backslash, so the name follows directly; if it fails the current
// folder is used. As on POSIX, the pid and atomic counter keep names apart.
std::string tempPath(const std::string& prefix, const std::string& suffix) {
    static std::atomic<int> counter{0};
    char dir[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof(dir), dir);
    std::string base = n ? std::string(dir, n) : std::string(".\\");
    return base + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + suffix;
}

bool removeFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

namespace {
// The object directory that the names of this process's CreateSemaphore,
// CreateMutex and CreateFileMapping calls go into: \Sessions\<session>\BaseNamedObjects.
// Its entries are read with the native directory calls (ntdll), one at a time.
using OpenDirectoryFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
using QueryDirectoryFn = NTSTATUS(NTAPI*)(HANDLE, PVOID, ULONG, BOOLEAN, BOOLEAN, PULONG, PULONG);
// The start of each record NtQueryDirectoryObject writes: the object's name, then its type name.
struct DirectoryEntry {
    UNICODE_STRING name;
    UNICODE_STRING typeName;
};
const ACCESS_MASK kDirectoryQuery = 0x0001;

// Length counts bytes, not characters, and Buffer need not end in a null. The first call measures
// the UTF-8 size, the second converts.
std::string narrow(const UNICODE_STRING& text) {
    const int chars = static_cast<int>(text.Length / sizeof(WCHAR));
    if (chars <= 0) return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.Buffer, chars, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.Buffer, chars, &out[0], bytes, nullptr, nullptr);
    return out;
}

// Compares by byte length first, since Buffer has no terminating null.
bool sameText(const UNICODE_STRING& text, const wchar_t* expected) {
    const size_t n = wcslen(expected);
    return text.Length == n * sizeof(WCHAR) && wcsncmp(text.Buffer, expected, n) == 0;
}

// The named semaphores, sections and mutexes of this session; false when the
// directory cannot be read.
bool listNamedObjects(std::vector<std::string>* names) {
    // Looks up the two native calls in ntdll at run time, opens the session's directory with query
    // rights and reads one entry per call. Restart is asked only on the first call; context
    // carries the position. The loop stops at the first nonzero status, which includes the end of
    // the directory. Mutants are mutexes and sections are file mappings.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return false;
    const auto openDirectory =
        reinterpret_cast<OpenDirectoryFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtOpenDirectoryObject")));
    const auto queryDirectory =
        reinterpret_cast<QueryDirectoryFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryDirectoryObject")));
    if (!openDirectory || !queryDirectory) return false;
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
    wchar_t path[64];
    // Session 1, for example, gives \Sessions\1\BaseNamedObjects.
    swprintf(path, sizeof path / sizeof path[0], L"\\Sessions\\%lu\\BaseNamedObjects", static_cast<unsigned long>(session));
    UNICODE_STRING pathText;
    pathText.Buffer = path;
    pathText.Length = static_cast<USHORT>(wcslen(path) * sizeof(WCHAR));
    // MaximumLength counts the terminating null; Length does not.
    pathText.MaximumLength = static_cast<USHORT>(pathText.Length + sizeof(WCHAR));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &pathText, 0, nullptr, nullptr);
    HANDLE directory = nullptr;
    if (openDirectory(&directory, kDirectoryQuery, &attributes) != 0) return false;
    alignas(8) unsigned char entry[4096];
    ULONG context = 0;
    // Bounded: a directory never holds this many objects of a test run.
    for (int i = 0; i < 1000000; ++i) {
        ULONG length = 0;
        if (queryDirectory(directory, entry, sizeof entry, TRUE, i == 0, &context, &length) != 0) break;
        const DirectoryEntry* e = reinterpret_cast<const DirectoryEntry*>(entry);
        if (sameText(e->typeName, L"Semaphore") || sameText(e->typeName, L"Section") ||
            sameText(e->typeName, L"Mutant"))
            names->push_back(narrow(e->name));
    }
    CloseHandle(directory);
    return true;
}
}  // namespace

// Windows keeps an object exactly as long as a handle to it is open, so every
// name listed here is held by some process right now. The directory is read
// by position: while other processes (tests running beside this one) add and
// remove objects, one reading can pass an entry over, so the names are those
// of three readings.
std::vector<std::string> namedObjectsContaining(const std::string& text) {
    // The set merges the three readings, sorting them and dropping repeats. A reading that fails
    // adds nothing, so failure looks like "none found".
    std::set<std::string> found;
    for (int reading = 0; reading < 3; ++reading) {
        std::vector<std::string> all;
        listNamedObjects(&all);
        for (const std::string& name : all)
            if (name.find(text) != std::string::npos) found.insert(name);
    }
    return std::vector<std::string>(found.begin(), found.end());
}

// True only when the session's directory can be opened and read.
bool namedObjectsAreListed() {
    std::vector<std::string> all;
    return listNamedObjects(&all);
}
// Windows drops an object when its last handle closes, including when its holder is killed.
bool killedHoldersLeaveNames() { return false; }

// Opening by name succeeds only while some handle keeps the object alive; size is passed on to
// open.
bool segmentExists(const std::string& name, int size) {
    MLSharedMemory m;
    return m.open(name, size);
}

bool semaphoreExists(const std::string& name) {
    MLSemaphore s;
    return s.open(name);
}

int alreadyExistsError() { return ERROR_ALREADY_EXISTS; }

// Only exists is filled in; mode, owner and socket keep their defaults.
FileFacts fileFacts(const std::string& path) {
    FileFacts facts;
    facts.exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return facts;
}

bool systemHasFileModes() { return false; }

bool systemLinksFiles() { return false; }

const char* systemLineEnd() { return "\r\n"; }

// Opens a real handle with SYNCHRONIZE only, which another thread can wait on; the pseudo-handle
// of GetCurrentThread would mean the waiter itself. A failed open gives null, which
// waitForThreadEnd rejects.
ThreadHandle currentThreadHandle() {
    return reinterpret_cast<ThreadHandle>(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
}

// The handle is closed after the wait, so each one serves a single call.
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

// GetEnvironmentVariableA returns 0 when the variable is unset or empty, and the needed size when
// it doesn't fit. Both count as "had none", and restoreDefaultLog then removes the variable.
std::string pointDefaultLogInto(const std::string& root) {
    char buffer[MAX_PATH + 1] = {0};
    const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", buffer, sizeof buffer);
    gHadLocalAppData = n > 0 && n < sizeof buffer;
    gSavedLocalAppData = gHadLocalAppData ? buffer : "";
    setEnv("LOCALAPPDATA", root.c_str());
    return root + "\\Kestrix\\kestrix.log";
}

void restoreDefaultLog() { setEnv("LOCALAPPDATA", gHadLocalAppData ? gSavedLocalAppData.c_str() : nullptr); }

// Only checks that the file exists; why names what the privacy rests on instead of a mode.
bool logFileIsPrivate(const std::string& file, std::string* why) {
    *why = "the profile folder's rights";
    return GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace kxtest
