// What tests (and the benchmarks) need from the system besides the code under
// test: child processes, environment variables, scratch files and folders,
// and where the programs of both bitnesses are. TestSupport.cpp holds what is
// the same on every system; TestSupport_posix.cpp and TestSupport_win32.cpp
// hold the system calls.
//
// Conventions, the same on both systems:
//  - Every time-out is in milliseconds; -1 (any negative value) waits forever.
//  - A child process that kill() or killProcess() ended reports the exit code
//    kKilledExitCode (137, i.e. 128 + SIGKILL): POSIX gets it from the signal,
//    Windows passes it to TerminateProcess. On POSIX a child ended by any
//    other signal reports 128 + the signal number, as a shell does.
//  - Results that are not exit codes: -1 the child could not be started (or
//    could not be waited for), -2 the time-out passed while it still ran.
//  - Program paths are full paths, in the form this system's process calls
//    take (under Wine: "Z:\..." for the Unix file system).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

// Exit code of a child that was ended by force (see above).
constexpr int kKilledExitCode = 137;
// Result of a wait whose time-out passed; result when a child could not start.
constexpr int kTimedOut = -2;
constexpr int kNotStarted = -1;
// Time-out value that waits forever.
constexpr int kForever = -1;

// A child process that a test starts, waits for and kills. The destructor
// kills a child that still runs, so that no test leaves one behind.
// Not thread-safe: one thread drives one object.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a full path) with the other elements as arguments; it
    // inherits this process's environment. False if it could not start, or
    // if this object already runs a child.
    bool start(const std::vector<std::string>& argv);
    // The same with the child's standard output and error written to the
    // file outputPath (made or emptied).
    bool start(const std::vector<std::string>& argv, const std::string& outputPath);
    // Waits up to ms (-1 forever) for the child to end. Returns its exit code
    // (also on every later call), kTimedOut when it still runs (it is left
    // running), kNotStarted when there is no child.
    int wait(int ms);
    // Ends the child at once (SIGKILL / TerminateProcess), as a crash would,
    // and waits for it: wait() then returns kKilledExitCode (or the child's
    // own code when it had ended already). Nothing happens without a child.
    void kill();
    // True from a successful start() until wait() or kill() saw the end.
    bool running() const { return running_; }
    // The system's process id of the child (0 before start()).
    unsigned pid() const { return pid_; }

private:
    unsigned pid_ = 0;
    bool running_ = false;
    int exitCode_ = kNotStarted;
    void* process_ = nullptr;  // Windows: the process handle; unused on POSIX
};

// Runs a program with arguments (argv[0] a full path) and waits up to
// timeoutMs (-1 forever) for it. Returns its exit code; -1 if it could not be
// started, -2 if it was still running at the time-out (it is then killed).
int runProcess(const std::vector<std::string>& argv, int timeoutMs);

// runProcess that also returns what the program wrote to its standard output
// and error, in the order written.
int runProcessCapturing(const std::vector<std::string>& argv, int timeoutMs, std::string* output);

// Ends a process by id at once (SIGKILL / TerminateProcess with
// kKilledExitCode), as a crash would. Use it for processes that this process
// did not start itself (the tarrow); ChildProcess::kill() for its own children.
bool killProcess(unsigned processId);

// Stops every thread of a process where it is (SIGSTOP; on Windows each of
// its threads suspended), as a debugger or a starved system would, and lets
// it go on again. False when the system refuses (or, on Windows, when one of
// its threads could not be suspended or resumed).
bool stopProcess(unsigned processId);
bool continueProcess(unsigned processId);

// Waits up to timeoutMs (-1 forever) for the process to end; true when it has.
bool waitForProcessEnd(unsigned processId, int timeoutMs);

// The children of this process that have ended and were not reaped (zombies),
// by process id. POSIX only: Windows has no such state, so it is always empty.
std::vector<unsigned> unreapedChildren();
// Whether the system keeps ended children until they are reaped (POSIX);
// false where it has no such state (Windows).
bool systemKeepsUnreapedChildren();

// Sets (or with a null value removes) an environment variable of this process;
// children started afterwards inherit it.
void setEnv(const char* name, const char* value);

// A fresh path in the system's temporary folder: prefix, process id, a counter, suffix.
std::string tempPath(const std::string& prefix, const std::string& suffix);
bool removeFile(const std::string& path);

// A fresh, empty folder of this user only (mode 0700 on POSIX) in the
// system's temporary folder; the destructor removes it with all it holds.
// path() is empty when no folder could be made.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    // The path of a file in the folder.
    std::string file(const std::string& name) const;
    // Writes content to a file in the folder; false on failure.
    bool write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// The folder of the running test program (with a trailing separator).
std::string binDir();
// The bin folder of the other bitness of this OS (with a trailing separator),
// empty when this tree has none.
std::string peerBinDir();
// The file name of a plug-in library built by this project ("kx_effect" -> "kx_effect.so").
std::string pluginFile(const std::string& name);
// The file name of a shared library built by this project, as the system
// names one ("kx_companion_core" -> "libkx_companion_core.so" or
// "kx_companion_core.dll").
std::string libraryFile(const std::string& name);
// The file name of a program ("kxhost" -> "kxhost" or "kxhost.exe").
std::string programFile(const std::string& name);
// The full path of a program of this tree: binDir() + programFile(name).
std::string ownProgram(const std::string& name);
// The full path of a program of the other bitness: peerBinDir() +
// programFile(name); empty when this tree has no peer folder.
std::string peerProgram(const std::string& name);

// Files and folders (std::filesystem underneath; failures return false).
bool makeDirectory(const std::string& path);
bool removeTree(const std::string& path);
bool copyFile(const std::string& from, const std::string& to);
bool writeText(const std::string& path, const std::string& text);

// The named segments, semaphores and machine locks that exist now and whose
// name contains text. POSIX: the object files of this user in /dev/shm (their
// file names). Windows: the semaphores, sections and mutexes of this
// session's object directory
// (their names as given); an object there lives exactly as long as a handle
// to it, so a listed one is still held by some process.
std::vector<std::string> namedObjectsContaining(const std::string& text);
// The names of namedObjectsContaining(text) that are still there after they
// had up to waitMs to go. For the check that nothing is left once the
// processes that held the objects have ended: under Wine an ended process's
// handles are closed a moment after its end can be seen (seen when the
// machine is busy), so its names go a little later.
std::vector<std::string> namedObjectsLeft(const std::string& text, int waitMs = 10000);

// Whether namedObjectsContaining can read this system's named objects (POSIX:
// their files; Windows: the session's object directory).
bool namedObjectsAreListed();
// Whether the names of objects whose holders were all killed stay until a
// process sweeps them (POSIX, see ipc/MLObjectNames.h); false where the
// system frees an object with its last handle (Windows).
bool killedHoldersLeaveNames();
// Whether a named segment (of size bytes) or semaphore of this name exists.
// POSIX looks at the object file, so that no open (which removes a stale
// name) can hide a leak; Windows opens it (an object there lives exactly as
// long as a handle to it).
bool segmentExists(const std::string& name, int size);
bool semaphoreExists(const std::string& name);
// The system's error code for a create of a name that exists already
// (POSIX: EEXIST; Windows: ERROR_ALREADY_EXISTS).
int alreadyExistsError();

// What the file system says of a path, without following a last link.
struct FileFacts {
    bool exists = false;
    unsigned mode = 0;         // the permission bits (POSIX); 0 on Windows
    bool ownedByUser = false;  // owned by this process's effective user (POSIX)
    bool socket = false;       // a Unix socket
};
FileFacts fileFacts(const std::string& path);
// Whether files carry an owner and permission bits (POSIX); false on Windows.
bool systemHasFileModes();
// Whether programs link files with symbolic links here (POSIX); false on
// Windows, where making one takes a privilege.
bool systemLinksFiles();
// The line end of the text files programs write here: "\n", "\r\n" on Windows.
const char* systemLineEnd();

// A thread that another thread waits on to end (pthread_t / a thread handle).
using ThreadHandle = std::uintptr_t;
// The calling thread, for waitForThreadEnd on another thread (once).
ThreadHandle currentThreadHandle();
// Waits without limit for the thread to end (and frees the handle); false
// when it cannot be waited for.
bool waitForThreadEnd(ThreadHandle thread);
// Ends the calling thread only; the process lives on in its other threads.
[[noreturn]] void endCurrentThread();

// The period in milliseconds at which the tarrow idles an open editor on
// this system's window system (X11: 20; Windows: 100, as Windows plug-ins
// expect).
int editorIdlePeriodMs();

// The lines of a text file; empty when it cannot be read.
std::vector<std::string> readLines(const std::string& path);
std::vector<unsigned char> readBytes(const std::string& path);

// The user's log (ipc/MLLog.h) by default goes into a per-user folder that a
// system variable names (XDG_STATE_HOME on POSIX, LOCALAPPDATA on Windows).
// pointDefaultLogInto sets that variable for this process and the children it
// starts so that the default file lies in root, and returns that file's path;
// restoreDefaultLog puts the variable back.
std::string pointDefaultLogInto(const std::string& root);
void restoreDefaultLog();
// Whether the log file and its folder are closed to other users (POSIX: modes
// 0600 and 0700; Windows leaves that to the profile folder's rights: true).
// why: what was found.
bool logFileIsPrivate(const std::string& file, std::string* why);

}  // namespace kxtest
