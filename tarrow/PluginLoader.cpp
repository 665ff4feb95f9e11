/*
 * Loads bridged plug-in libraries: a link's, with the link's host callback, and a probe's, with a
 * minimal callback that answers only the version and canDo. Both go through preparePluginLoad
 * first, which moves the process to the plug-in's real folder. A plug-in whose ID is kEmuxId, or
 * whose path ends in kConsolePlugin, runs its entry with a console allocated around it.
 */
#include "PluginLoader.h"

#include "MLMessage.h"
#include "TarrowPlatform.h"

#include <chrono>
#include <cstring>
#include <thread>

using namespace kx;

namespace {

// While a plug-in's entry point runs it may call its host before it can be
// told apart from other links.
vst::VstIntPtr VSTCALLBACK probeHostCallback(vst::AEffect*, vst::int32 opcode, vst::int32,
                                             vst::VstIntPtr, void*, float) {
    // Only the version and canDo are answered (canDo with yes), and every other opcode returns 0,
    // since no link is known yet.
    if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
    if (opcode == vst::audioMasterCanDo) return 1;
    return 0;
}

// Set only by loadProbePlugin, so that releaseConsole frees only a console that was allocated
// here.
bool consoleAllocated = false;  // main thread only

void releaseConsole() {
    if (!consoleAllocated) return;
    tarrow::freeConsole();
    consoleAllocated = false;
}

}  // namespace

std::string effectNameFromPath(const std::string& path) {
    const std::string::size_type cut = path.find_last_of("\\/");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    // The last four characters are taken to be the extension: ".../Delay.dll" gives "Delay". A
    // file name of four or fewer characters gives an empty name.
    return name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
}

std::string preparePluginLoad(const std::string& path) {
    const std::string real = MLLibrary::realPath(path);
    const std::string folder = MLLibrary::folderOf(real);
    if (!folder.empty()) {
        // A failure is shown but does not stop the load: the real path is still returned.
        if (!tarrow::setCurrentDirectory(folder)) mlShowMessage("Failed to set directory", "tarrow");
        if (!tarrow::setLibrarySearchDirectory(folder)) mlShowMessage("Failed to set dll directory", "tarrow");
    }
    return real;
}

std::unique_ptr<MLVSTLibrary> loadLinkPlugin(const PluginBlockView& block,
                                             vst::audioMasterCallback hostCallback) {
    const std::string path = preparePluginLoad(block.text(block::PluginPath));
    std::unique_ptr<MLVSTLibrary> library(new MLVSTLibrary(path, hostCallback));
    vst::AEffect* effect = nullptr;
    // A library with this export has its entry never called, so effect stays null and the block's
    // PluginLoaded is set to 0 below.
    if (library->getProcAddress(kNotBridgeableExport))
        block.set(block::NotBridgeable, 1);
    else
        effect = library->createEffect();
    // The name is fetched into a scratch buffer that is then dropped. Both calls run before the
    // console is freed again.
    if (effect && effect->uniqueID == kEmuxId) {
        tarrow::allocateConsole();
        char scratch[512] = {};
        effect->dispatcher(effect, vst::effGetEffectName, 0, 0, scratch, 0.0f);
        effect->dispatcher(effect, vst::effOpen, 0, 0, nullptr, 0.0f);
        tarrow::freeConsole();
    }
    releaseConsole();
    if (!effect) block.set(block::PluginLoaded, 0);
    return library;
}

std::unique_ptr<MLVSTLibrary> loadProbePlugin(const std::string& path,
                                              std::unique_ptr<MLVSTLibrary>* keep) {
    static const char kConsolePlugin[] = "DR-008.dll";
    const size_t n = sizeof(kConsolePlugin) - 1;
    // The path is matched by its suffix only, and only when it is longer than that suffix.
    if (path.size() > n && path.compare(path.size() - n, n, kConsolePlugin) == 0) {
        tarrow::allocateConsole();
        consoleAllocated = true;
    }
    std::unique_ptr<MLVSTLibrary> library(new MLVSTLibrary(preparePluginLoad(path), &probeHostCallback));
    vst::AEffect* effect = library->createEffect();
    releaseConsole();
    // A library that gave no AEffect, or one that fails the checks below, is parked in *keep, so
    // it stays loaded while the caller gets null.
    if (!effect) {
        *keep = std::move(library);
        return nullptr;
    }
    const vst::VstIntPtr category = effect->dispatcher(effect, vst::effGetPlugCategory, 0, 0, nullptr, 0.0f);
    // effOpen is sent only to a plug-in with the VST magic, a nonzero unique ID and a category
    // other than shell.
    if (effect->magic == vst::kEffectMagic && effect->uniqueID != 0 && category != vst::kPlugCategShell) {
        effect->dispatcher(effect, vst::effOpen, 0, 0, nullptr, 0.0f);
        return library;
    }
    *keep = std::move(library);
    return nullptr;
}
