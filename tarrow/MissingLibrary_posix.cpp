// POSIX: the dynamic loader names the library it did not find.
#include "MissingLibrary.h"

namespace tarrow {

std::string missingLibrary(const std::string& pluginPath, const std::string& loadError) {
    static const char kNotFound[] = ": cannot open shared object file";
    const std::string::size_type at = loadError.find(kNotFound);
    if (at == std::string::npos || at == 0) return std::string();
    const std::string name = loadError.substr(0, at);
    // The plug-in itself, gone since it was checked, is no library it needs.
    if (name == pluginPath) return std::string();
    const std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace tarrow
