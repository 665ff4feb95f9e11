// Where a test plug-in records what it receives, so that a test can read it
// back, also when the plug-in runs in another process.
//
// When the environment variable KESTRIX_PLUGIN_LOG names a file, every
// record is appended to it as one line:
//   <plug-in name> <what> <arguments...>
// for example "kx_effect dispatcher 2 0 1 0" or "kx_instrument event 144 60 100 17".
// Without the variable nothing is written. Several processes (tarrows that
// start side by side) append to one file: each record goes out as one
// append-mode write, so that no line is lost or torn between them.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace kxtest {

class PluginLog {
public:
    explicit PluginLog(const char* pluginName);
    ~PluginLog();
    PluginLog(const PluginLog&) = delete;
    PluginLog& operator=(const PluginLog&) = delete;

    // [any-thread] Appends one record; printf-style arguments.
    void record(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(gnu_printf, 2, 3)))
#endif
        ;
    bool enabled() const { return file_ != nullptr; }

private:
    // Per-OS: opens `path` for appending only, or null; writes one whole
    // record at the file's end in one call; closes.
    static void* openForAppend(const char* path);
    static void appendAll(void* file, const char* data, size_t size);
    static void close(void* file);

    std::string name_;
    void* file_ = nullptr;
    std::mutex mutex_;
};

}  // namespace kxtest
