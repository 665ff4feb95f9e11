#include "PluginLog.h"

#include <cstdarg>
#include <cstdlib>

namespace kxtest {

PluginLog::PluginLog(const char* pluginName) : name_(pluginName) {
    const char* path = std::getenv("KESTRIX_PLUGIN_LOG");
    if (path && *path) file_ = std::fopen(path, "a");
}

PluginLog::~PluginLog() {
    if (file_) std::fclose(file_);
}

void PluginLog::record(const char* format, ...) {
    if (!file_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(file_, "%s ", name_.c_str());
    va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace kxtest
