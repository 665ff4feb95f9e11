// Where a test plug-in records what it receives, so that a test can read it
// back, also when the plug-in runs in another process.
//
// When the environment variable KESTRIX_PLUGIN_LOG names a file, every
// record is appended to it as one line:
//   <plug-in name> <what> <arguments...>
// for example "kx_effect dispatcher 2 0 1 0" or "kx_instrument event 144 60 100 17".
// Without the variable nothing is written.
#pragma once

#include <cstdio>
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
    std::string name_;
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

}  // namespace kxtest
