// Win32 kernel-object primitives: file mappings backed by the page file,
// semaphores and mutexes (the machine locks), in the caller's local namespace
// (names used as given).
#include "MLOsPrimitives.h"

#include <windows.h>

namespace mlos {

namespace {
// Wraps the mapping handle so callers hold an opaque pointer; createMapping and openMapping
// allocate it, and closeMapping closes the handle and deletes it.
struct Mapping {
    HANDLE handle;
};
}  // namespace

// Creates a read-write mapping of size bytes backed by the page file, or opens the existing one
// when the name is taken; size is cast to DWORD, so it must not be negative.
void* createMapping(const char* name, int size, bool* existed, int* error) {
    *existed = false;
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  static_cast<DWORD>(size), name);
    // Read at once, before any other call can overwrite it: on success it tells whether the name
    // already existed.
    const DWORD err = GetLastError();
    if (!h) {
        *error = static_cast<int>(err);
        return nullptr;
    }
    *existed = err == ERROR_ALREADY_EXISTS;
    return new Mapping{h};
}

void* openMapping(const char* name, int* error) {
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!h) {
        *error = static_cast<int>(GetLastError());
        return nullptr;
    }
    return new Mapping{h};
}

// On failure the result is null and *error holds the system code.
void* mapView(void* mapping, int size, int* error) {
    void* v = MapViewOfFile(static_cast<Mapping*>(mapping)->handle, FILE_MAP_ALL_ACCESS, 0, 0,
                            static_cast<SIZE_T>(size));
    if (!v) *error = static_cast<int>(GetLastError());
    return v;
}

// Only the view pointer is used; the mapping and size arguments are ignored here.
bool unmapView(void*, void* view, int, int* error) {
    if (UnmapViewOfFile(view)) return true;
    *error = static_cast<int>(GetLastError());
    return false;
}

// The wrapper is deleted even when CloseHandle fails, so the pointer is dead after either result.
bool closeMapping(void* mapping, int* error) {
    Mapping* m = static_cast<Mapping*>(mapping);
    const bool ok = CloseHandle(m->handle) != 0;
    if (!ok) *error = static_cast<int>(GetLastError());
    delete m;
    return ok;
}

void* createSemaphore(const char* name, int initialCount, bool* existed, int* error) {
    // With a maximum count of 1, a release while the count is already 1 fails, and
    // releaseSemaphore returns false.
    HANDLE h = CreateSemaphoreA(nullptr, initialCount, 1, name);
    const DWORD err = GetLastError();
    *existed = h && err == ERROR_ALREADY_EXISTS;
    if (!h) *error = static_cast<int>(err);
    return h;
}

void* openSemaphore(const char* name, int* error) {
    HANDLE h = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, TRUE, name);
    if (!h) *error = static_cast<int>(GetLastError());
    return h;
}

// A negative ms waits forever; success and time-out map to 45 and 258, and any other result gives
// -1.
int waitSemaphore(void* semaphore, int ms) {
    const DWORD r = WaitForSingleObject(static_cast<HANDLE>(semaphore),
                                        ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    if (r == WAIT_OBJECT_0) return 45;
    if (r == WAIT_TIMEOUT) return 258;
    return -1;
}

bool releaseSemaphore(void* semaphore, int* error) {
    if (ReleaseSemaphore(static_cast<HANDLE>(semaphore), 1, nullptr)) return true;
    *error = static_cast<int>(GetLastError());
    return false;
}

void closeSemaphore(void* semaphore) {
    if (semaphore) CloseHandle(static_cast<HANDLE>(semaphore));
}

void* openOrCreateLock(const char* name, int* error) {
    // With no initial owner, this opens the mutex of that name or creates an unowned one; the
    // caller must still call waitLock to hold it.
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    if (!h) *error = static_cast<int>(GetLastError());
    return h;
}

int waitLock(void* lock, int ms) {
    // A null lock is reported as failure (-1) without a wait.
    if (!lock) return -1;
    const DWORD r = WaitForSingleObject(static_cast<HANDLE>(lock), ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    // Abandoned: its holder ended without giving it back; this thread holds it now.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return 45;
    if (r == WAIT_TIMEOUT) return 258;
    return -1;
}

bool releaseLock(void* lock, int* error) {
    // ReleaseMutex succeeds only for the thread that owns the mutex, so a release from another
    // thread returns false with *error set.
    if (lock && ReleaseMutex(static_cast<HANDLE>(lock))) return true;
    *error = static_cast<int>(GetLastError());
    return false;
}

void closeLock(void* lock) {
    if (lock) CloseHandle(static_cast<HANDLE>(lock));
}

int alreadyExistsError() { return ERROR_ALREADY_EXISTS; }

}  // namespace mlos

#include "MLObjectNames.h"

int mlSweepStaleObjects() { return 0; }

void mlReleaseNamesBeforeExit() {}

std::string mlObjectFile(char, const std::string&) { return std::string(); }
