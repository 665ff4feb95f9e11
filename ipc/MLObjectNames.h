// Names and lifetime of the named kernel objects (segments and semaphores).
//
// Windows: names are used as given, in the caller's local namespace; the
// kernel frees an object when its last handle closes.
//
// POSIX backend (Linux): every object is a small file in /dev/shm (tmpfs),
// mode 0600, owned and checked to be owned by the effective user:
//     /dev/shm/kx-<uid>-<k>-<escaped name>
// <k> is "m" for a segment, "s" for a semaphore; the escaped name keeps
// [A-Za-z0-9_.-] and writes every other byte as %XX (a name whose escaped form
// would be too long is shortened with a hash). Two users never see each
// other's objects. The object keeps the name as given in its header, and the
// messages use the name as given.
// Layout of every object file (fixed, identical for 32- and 64-bit code):
//     offset 0    magic "KXOB" (0x424F584B), version 1, kind, creator pid,
//                 data size (64-bit, offset 16), the name as given (264 bytes)
//     offset 512  semaphore: count (32-bit futex word), waiter count (32-bit)
//     offset 4096 segment: the data (the view that users see)
//
// Lifetime rule (POSIX behaves like Windows):
//  1. Every handle (created or opened) holds a shared flock(2) on the object
//     file for as long as it is open. The kernel drops it when the handle is
//     closed or the process ends in any way, SIGKILL included.
//  2. An object is created complete under a temporary name and then linked to
//     its name in one step, so nobody can open a half-made object.
//  3. Closing a handle removes the name when no other handle of any process
//     holds the object any more. An open (or create) that finds a name that no
//     handle holds (all its users died) removes it and treats it as missing.
//  4. Every process sweeps once, at its first create or open: names of this
//     user that no handle holds are removed (mlSweepStaleObjects).
// Create, open, close and sweep of one object are serialised by an
// open-file-description lock (fcntl F_OFD_SETLKW) on the object file's first
// byte: across processes, and across several copies of this library in one
// process (each bridged plug-in's engine brings its own).
// So: an object can be opened by name while any process holds it; no name
// outlives the processes that use it: the survivor's close removes it, and
// when every user was killed the next process's sweep does. Only
// /dev/shm/kx-<uid>-t-<pid>-<copy>-<n> files of a creator killed between the
// two steps of rule 2 can remain; the sweep removes those whose process is gone.
#pragma once

#include <string>

// Removes the stale objects of this user (see above). Returns the number of
// names removed; 0 on Windows, where the kernel frees objects itself.
int mlSweepStaleObjects();

// The file that stands for the named object on POSIX: kind 'm' (segment) or
// 's' (semaphore). Empty on Windows.
std::string mlObjectFile(char kind, const std::string& name);
