#include "BundleLocation.h"

#include "MLLibrary.h"

namespace kx {
namespace {

thread_local const void* tEntryCaller = nullptr;

}  // namespace

void noteEntryCaller(const void* returnAddress) { tEntryCaller = returnAddress; }

std::string bundleFolderOfNewEffect(const void* engineAddress, const char* engineFileName) {
    const std::string engine = MLLibrary::pathOfAddress(engineAddress);  // the file itself
    const std::string ownFolder = MLLibrary::folderOf(engine);
    if (!tEntryCaller || engine.empty()) return ownFolder;
    const std::string callerFolder = MLLibrary::folderOf(MLLibrary::pathOfAddress(tEntryCaller));
    if (callerFolder.empty() || callerFolder == ownFolder) return ownFolder;
    // A bundle whose engine links to this one (or is this one).
    return MLLibrary::realPath(callerFolder + engineFileName) == engine ? callerFolder : ownFolder;
}

}  // namespace kx
