/*
 * Formats printf-style records prefixed with the plug-in name and appends each as one line to the
 * file named by KESTRIX_PLUGIN_LOG, read once at construction; with that variable unset or empty,
 * record does nothing.
 */
#include "PluginLog.h"

#include "MLLog.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kxtest {

PluginLog::PluginLog(const char* pluginName) : name_(pluginName) {
    const char* path = std::getenv("KESTRIX_PLUGIN_LOG");
    if (path && *path) path_ = path;
}

void PluginLog::record(const char* format, ...) {
    if (path_.empty()) return;
    std::string line = name_ + " ";
    va_list args;
    va_start(args, format);
    va_list sizing;
    va_copy(sizing, args);
    // A copy of the arguments is used to measure, because a va_list consumed by vsnprintf cannot
    // be reused for the second, writing call.
    const int n = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (n > 0) {
        const size_t start = line.size();
        line.resize(start + static_cast<size_t>(n) + 1);
        std::vsnprintf(&line[start], static_cast<size_t>(n) + 1, format, args);
        line.resize(start + static_cast<size_t>(n));
    }
    va_end(args);
    line += '\n';
    mlAppendLogRecord(path_, line, UINT64_MAX);
}

}  // namespace kxtest
