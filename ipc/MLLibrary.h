// A loaded dynamic library (a DLL on Windows, a shared object on POSIX).
//
// Used by the proxy (to load the engine), the engine and the tarrow (to load
// the bridged plug-in) and the test host. Failures are silent: a library that
// could not be loaded has a null handle, every lookup answers null, and
// loadError() holds the system's reason. Windows loads with the altered search
// path: the libraries a library imports are looked for in its own folder
// first. Paths are UTF-8, or on Windows text of the ANSI code page.
#pragma once

#include <string>

class MLLibrary {
public:
    // Loads the library at path (no search: the path is used as given;
    // Windows takes it as a full path).
    explicit MLLibrary(const std::string& path);
    // Frees the library if it was loaded.
    virtual ~MLLibrary();

    MLLibrary(const MLLibrary&) = delete;
    MLLibrary& operator=(const MLLibrary&) = delete;

    bool isLoaded() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }
    const std::string& path() const { return path_; }
    // The system's reason why loading failed (POSIX: dlerror's text; Windows:
    // the system's message for the error), empty when it loaded.
    const std::string& loadError() const { return loadError_; }

    // The address of an exported symbol, null if missing or not loaded.
    void* getProcAddress(const char* name) const;

    // Full path of the library or program that contains address, empty on failure.
    static std::string pathOfAddress(const void* address);
    // Full path of the running program.
    static std::string executablePath();
    // [any-thread] The path of the file itself: POSIX resolves symbolic links
    // and "." and ".." (realpath), Windows makes the path full; the path as
    // given when that fails (a missing file).
    static std::string realPath(const std::string& path);
    // path cut back to its folder, the last "\" or "/" kept; empty without one.
    static std::string folderOf(const std::string& path);

private:
    std::string path_;
    void* handle_ = nullptr;
    std::string loadError_;
};
