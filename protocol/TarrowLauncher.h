// Starting the tarrow program of a link, and the process it started.
//
// The tarrow gets the link name as its only parameter. Windows: the shell starts
// it (ShellExecuteEx, verb "open", normal window); the process handle it returns
// is kept, so that the id cannot go to another process while the link holds it.
// POSIX: the program is spawned through a short-lived shell that puts it in the
// background (it is not the caller's child, so no zombie is left when it ends
// and nothing needs to wait for it) and reports the background process's id;
// where the system has process descriptors (pidfd) one is kept for the same
// reason as the Windows handle. The program must exist and be executable, and
// the spawn must succeed, otherwise it is a failure. The caller's other file
// descriptors are not passed on.
//
// The launched process is the only process the engine may ever end by force:
// the id the tarrow writes into the shared block is input from another process
// and never names a process to signal.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

class LaunchedTarrow {
public:
    LaunchedTarrow() = default;
    ~LaunchedTarrow();  // closes the handle; the process runs on
    LaunchedTarrow(const LaunchedTarrow&) = delete;
    LaunchedTarrow& operator=(const LaunchedTarrow&) = delete;

    // The id the launch reported; 0 when nothing was launched.
    std::uint32_t id() const { return id_; }
    // Whether the launched process still runs. False when nothing was launched.
    // [any-thread]
    bool alive() const;
    // The OS's handle of the process (Windows: a process handle; POSIX: a
    // process descriptor plus one), or null. Owned by this object.
    void* nativeHandle() const { return handle_; }

    // For the launcher: records what a launch started (handle: the OS's
    // process handle or descriptor, or null).
    void adopt(std::uint32_t id, void* handle);

private:
    std::uint32_t id_ = 0;
    void* handle_ = nullptr;
};

// [main-thread] in the engine (the thread constructing the BridgedEffect);
// the kestrix command's probe threads call it one at a time. On success the
// started process is recorded in launched.
bool launchTarrow(const std::string& program, const std::string& linkName, LaunchedTarrow* launched);

}  // namespace kx
