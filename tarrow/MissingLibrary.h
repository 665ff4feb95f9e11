// Which library a plug-in needs that cannot be found, when the plug-in does
// not load. One implementation file per OS.
#pragma once

#include <string>

namespace tarrow {

// [main-thread] pluginPath: the library that did not load (as it was loaded:
// its real path); loadError: the loader's message for it. Returns the file
// name of a library it needs (directly, or through a library of its own
// folder) that the system cannot find, or empty when that is not why.
//   POSIX: the name the dynamic loader's message gives ("libfoo.so.1: cannot
//   open shared object file: ...").
//   Windows: the loader names none (error 126): the import tables of the
//   plug-in, and of the imported libraries that lie in its folder, are read,
//   and the first imported library that is neither loaded nor found by the
//   system's search (the plug-in's folder is searched, as when it loads) is
//   named.
std::string missingLibrary(const std::string& pluginPath, const std::string& loadError);

}  // namespace tarrow
