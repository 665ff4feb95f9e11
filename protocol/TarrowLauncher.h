// Starting the tarrow program of a link, and the process it started.
//
// The tarrow gets the link name as its only parameter. It is started directly,
// without a shell in between. Windows: CreateProcess (normal window); the
// process handle is kept, so that the id cannot go to another process while
// the link holds it. POSIX: posix_spawn, standard input from /dev/null; the
// tarrow is the caller's child, so its id stays its own until it is reaped;
// where the system has process descriptors (pidfd) one is kept as well. The
// launcher reaps the tarrows it launched, never waiting: alive() reaps an
// ended one, and a record released while its process still runs hands it to
// a list of this library that every later launch and release reaps from, and
// a thread of the list while it holds any (a shared tarrow lingers after its
// last link; no ended tarrow stays a zombie of a host that has no bridged
// plug-in open any more). The program must exist and be
// executable, and the spawn must succeed, otherwise it is a failure. The
// caller's other file descriptors are not passed on.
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
    // POSIX: reaps the process once it has ended.
    // [any-thread]
    bool alive() const;
    // How the process ended, once alive() has seen it end; 0 while it runs,
    // when nothing was launched, and for a normal exit on POSIX.
    //   POSIX: the number of the signal that ended it.
    //   Windows: its exit code (a tarrow that meets an unhandled exception
    //   exits with the exception's code).
    // [any-thread]
    std::uint32_t endCode() const;
    // The OS's handle of the process (Windows: a process handle; POSIX: a
    // process descriptor plus one), or null. Owned by this object.
    void* nativeHandle() const { return handle_; }

    // For the launcher: records what a launch started (handle: the OS's
    // process handle or descriptor, or null). The record it replaces is
    // released as the destructor releases it.
    void adopt(std::uint32_t id, void* handle);

private:
    std::uint32_t id_ = 0;
    void* handle_ = nullptr;
    mutable bool ended_ = false;  // POSIX: reaped (guarded by the launcher's lock)
    mutable int endCode_ = 0;     // POSIX: the signal that ended it (guarded likewise)
};

// [main-thread] in the engine (the thread constructing the BridgedEffect);
// the kestrix command's probe threads call it one at a time. On success the
// started process is recorded in launched.
bool launchTarrow(const std::string& program, const std::string& linkName, LaunchedTarrow* launched);

}  // namespace kx
