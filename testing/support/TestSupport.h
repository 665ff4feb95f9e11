// What tests need from the system besides the code under test: child
// processes, environment variables, scratch files and where the programs of
// both bitnesses are.
#pragma once

#include <string>
#include <vector>

namespace kxtest {

// Runs a program with arguments and waits up to timeoutMs for it. Returns its
// exit code; -1 if it could not be started, -2 if it was still running at the
// time-out (it is then killed).
int runProcess(const std::vector<std::string>& argv, int timeoutMs);

// Sets (or with a null value removes) an environment variable of this process;
// children started afterwards inherit it.
void setEnv(const char* name, const char* value);

// A fresh path in the system's temporary folder: prefix, process id, a counter, suffix.
std::string tempPath(const std::string& prefix, const std::string& suffix);
bool removeFile(const std::string& path);

// The folder of the running test program (with a trailing separator).
std::string binDir();
// The bin folder of the other bitness of this OS, empty when this tree has none.
std::string peerBinDir();
// The file name of a plug-in library built by this project ("kx_effect" -> "kx_effect.so").
std::string pluginFile(const std::string& name);
// The file name of a program ("kxhost" -> "kxhost" or "kxhost.exe").
std::string programFile(const std::string& name);

// Files and folders (std::filesystem underneath; failures return false).
bool makeDirectory(const std::string& path);
bool removeTree(const std::string& path);
bool copyFile(const std::string& from, const std::string& to);
bool writeText(const std::string& path, const std::string& text);

// Ends a process at once (SIGKILL / TerminateProcess), as a crash would.
bool killProcess(unsigned processId);

// Waits up to timeoutMs for the process to end; true when it has.
bool waitForProcessEnd(unsigned processId, int timeoutMs);

// The named objects of this user whose name contains text (POSIX: the object
// files in /dev/shm). Windows frees an object with its last handle, so there
// it is always empty.
std::vector<std::string> namedObjectsContaining(const std::string& text);

// The lines of a text file; empty when it cannot be read.
std::vector<std::string> readLines(const std::string& path);
std::vector<unsigned char> readBytes(const std::string& path);

}  // namespace kxtest
