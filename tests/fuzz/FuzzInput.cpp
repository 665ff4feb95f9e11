/*
 * Records scratch paths in one process-wide list that is emptied by a single exit handler, and
 * sets up each fuzz process once: the message log goes to a scratch file, and the link name comes
 * from the process id and a static address.
 */
#include "FuzzInput.h"

#include "LinkNames.h"
#include "MLMessage.h"
#include "MLProcess.h"
#include "TestSupport.h"

#include <cstdlib>

namespace kxfuzz {
namespace {

std::vector<std::string>& scratchFiles() {
    static std::vector<std::string> files;
    return files;
}

void removeScratchFiles() {
    for (const std::string& f : scratchFiles()) kxtest::removeFile(f);
}

}  // namespace

std::string scratchPath(const std::string& suffix) {
    // The list is empty only before the first push, so the cleanup handler is registered just
    // once.
    if (scratchFiles().empty()) std::atexit(removeScratchFiles);
    const std::string path = kxtest::tempPath("kxfuzz", suffix);
    scratchFiles().push_back(path);
    return path;
}

std::string setUpFuzzProcess() {
    // Runs once per process, so later calls return the same name without setting the environment
    // again.
    static const std::string linkName = [] {
        kxtest::setEnv(KESTRIX_MESSAGE_LOG_ENV, scratchPath(".msglog").c_str());
        static int anchor;
        return kx::linkNameFor(mlCurrentProcessId(), &anchor);
    }();
    return linkName;
}

}  // namespace kxfuzz
