// Names and lifetime of the named kernel objects (segments and semaphores).
//
// Windows: names are used as given, in the caller's local namespace; the
// kernel frees an object when its last handle closes.
//
// POSIX backend (Linux): every object is a small file in /dev/shm (tmpfs),
// mode 0600, owned and checked to be owned by the effective user:
//     /dev/shm/kx-<uid>-<k>-<escaped name>
// <k> is "m" for a segment, "s" for a semaphore, "l" for a machine lock
// (MLMachineLock.h); the escaped name keeps
// [A-Za-z0-9_.-] and writes every other byte as %XX (a name whose escaped form
// would be too long is shortened with a hash). Two users never see each
// other's objects. The object keeps the name as given in its header, and the
// messages use the name as given.
// Layout of every object file (fixed, identical for 32- and 64-bit code):
//     offset 0    magic "KXOB" (0x424F584B), version 1, kind, creator pid,
//                 data size (64-bit, offset 16), the name as given (264 bytes)
//     offset 512  semaphore: count (32-bit futex word), waiter count (32-bit);
//                 machine lock: holder's process id (32-bit futex word, 0 when
//                 free), waiter count (32-bit)
//     offset 4096 segment: the data (the view that users see)
//
// Lifetime rule (POSIX behaves like Windows):
//  - Holding: every handle (created or opened) holds a shared flock(2) on the object
//    file for as long as it is open. The kernel drops it when the handle is
//    closed or the process ends in any way, SIGKILL included. An exclusive
//    flock can therefore be had only while no handle holds the object.
//  - Creating: an object is made complete as a nameless file (O_TMPFILE; where the
//    system has none, under a temporary name), its creator takes its shared
//    lock, and only then is it linked to its name, in one step: nobody can
//    open a half-made object, and no name is ever unheld while its creator
//    lives.
//  - Closing and opening: closing a handle turns its shared lock into an exclusive one without
//    waiting; that succeeds only when no other handle of any process holds
//    the object, and then the closer removes the name (if it still names
//    that file). An open takes an exclusive lock without waiting first: if
//    it gets one, no handle holds the object (all its users died), so it
//    removes the name and reports the object missing; otherwise it takes its
//    shared lock, and an object whose name a closer removed meanwhile (no
//    links left) is reported missing too.
//  - Sweeping: every process sweeps once, at its first create or open: names of this
//    user that no handle holds are removed (mlSweepStaleObjects).
// Removal is done only by whoever holds the exclusive lock, so two removers
// never race, across processes and across several copies of this library in
// one process (each bridged plug-in's engine brings its own): flock locks
// belong to each open of the file, not to the process.
// So: an object can be opened by name while any process holds it; no name
// outlives the processes that use it: the survivor's close removes it, and
// when every user was killed the next process's sweep does. Only
// /dev/shm/kx-<uid>-t-<pid>-<copy>-<n> files (systems without O_TMPFILE) of
// a creator killed between making and naming an object can remain; the sweep
// removes those whose process is gone.
// Costs: a create makes one file and takes one lock (open, fstat, ftruncate,
// mmap, flock, linkat); an open is open, two flocks, fstat and mmap; a close
// munmap, one flock and close (plus stat and unlink for the last handle).
#pragma once

#include <string>

// Removes the stale objects of this user (see above). Returns the number of
// names removed; 0 on Windows, where the kernel frees objects itself.
int mlSweepStaleObjects();

// For a process that is about to end without closing its handles (its main
// thread is stuck and nothing will close them): gives up every named object
// it holds, so that the names it held last go now rather than with a later
// sweep. Handles stay mapped (threads may still touch them until the end);
// none may be used for signalling afterwards. Windows: nothing to do, the
// kernel frees a name with its last handle. [any-thread]
void mlReleaseNamesBeforeExit();

// The file that stands for the named object on POSIX: kind 'm' (segment) or
// 's' (semaphore) or 'l' (machine lock). Empty on Windows.
std::string mlObjectFile(char kind, const std::string& name);
