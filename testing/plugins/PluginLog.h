// Where a test plug-in records what it receives, so that a test can read it
// back, also when the plug-in runs in another process.
//
// When the environment variable KESTRIX_PLUGIN_LOG names a file, every
// record is appended to it as one line:
//   <plug-in name> <what> <arguments...>
// for example "kx_effect dispatcher 2 0 1 0" or "kx_instrument event 144 60 100 17".
// Without the variable nothing is written. Several processes (tarrows that
// start side by side) append to one file: each record goes through the log's
// own append (one append-mode write, serialised where the system needs it),
// so that no line is lost or torn between them.
#pragma once

#include <string>

namespace kxtest {

class PluginLog {
public:
    explicit PluginLog(const char* pluginName);
    PluginLog(const PluginLog&) = delete;
    PluginLog& operator=(const PluginLog&) = delete;

    // [any-thread] Appends one record; printf-style arguments.
    void record(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(gnu_printf, 2, 3)))
#endif
        ;
    bool enabled() const { return !path_.empty(); }

private:
    std::string name_;
    std::string path_;
};

}  // namespace kxtest
