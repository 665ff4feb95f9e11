// Internal: the kernel-object primitives that the portable front files
// (MLSharedMemory.cpp, MLSharedBuffer.cpp, MLSemaphore.cpp) are written on.
// Implemented once per OS: MLOsPrimitives_win32.cpp (the Windows API) and
// MLOsPrimitives_posix.cpp (futex words and segments in /dev/shm; see
// MLObjectNames.h for the naming and lifetime rule).
//
// Handles are opaque; null means "no handle". Error codes are the system's
// (GetLastError on Windows, errno on POSIX).
#pragma once

#include <cstddef>

namespace mlos {

// Named segments.
// Creates the segment of size bytes, or returns a handle to the existing one
// of that name with *existed = true (as CreateFileMapping does). Null on
// failure, *error set.
void* createMapping(const char* name, int size, bool* existed, int* error);
// Opens an existing segment; null (and *error) when there is none.
void* openMapping(const char* name, int* error);
// Maps size bytes of the segment read-write; null (and *error) on failure.
void* mapView(void* mapping, int size, int* error);
// Unmaps a view returned by mapView of this mapping.
bool unmapView(void* mapping, void* view, int size, int* error);
// Closes the handle (POSIX: also removes the name when this was the last holder).
bool closeMapping(void* mapping, int* error);

// Named semaphores with maximum count 1.
void* createSemaphore(const char* name, int initialCount, bool* existed, int* error);
void* openSemaphore(const char* name, int* error);
// 45 signalled, 258 timed out, -1 failed; ms -1 waits forever, 0 polls.
int waitSemaphore(void* semaphore, int ms);
// False when the count is already 1 (or on failure).
bool releaseSemaphore(void* semaphore, int* error);
void closeSemaphore(void* semaphore);

// Named machine-wide locks that the system gives back when the process that
// holds one ends in any way (killed, crashed): the next waiter takes it at
// once instead of waiting out its bound. A live holder that is stuck (stopped,
// hung) keeps it; waits are bounded by the caller. Windows: a named mutex
// (an abandoned one counts as taken); it is released on the thread that took
// it and may be taken again by that thread. POSIX: a futex word that holds
// the holder's process id (0: free); a waiter that finds the holder's process
// gone takes the lock over. Not recursive there.
// Opens the lock, or creates it (free) when it does not exist.
void* openOrCreateLock(const char* name, int* error);
// 45 taken (also from a holder that ended), 258 timed out, -1 failed;
// ms -1 waits forever, 0 polls.
int waitLock(void* lock, int ms);
// Gives back a lock that this process (Windows: this thread) holds; false
// otherwise.
bool releaseLock(void* lock, int* error);
void closeLock(void* lock);

// The error code Windows reports for a name that already exists (183); the
// POSIX backend reports EEXIST.
int alreadyExistsError();

}  // namespace mlos
