// Loading the bridged plug-in library: the link loader used for every link,
// and the probe loader of probe mode.
#pragma once

#include "MLVSTLibrary.h"
#include "PluginBlock.h"

#include <memory>
#include <string>

// The export that marks a library which must never be bridged.
inline constexpr const char kNotBridgeableExport[] = "KestrixBootstrap";

// [main-thread] Loads the plug-in whose path is in the block and calls its
// entry with hostCallback. Returns the library holding the AEffect, or null
// (library missing or not loadable, no entry point, null AEffect, or a library
// that exports "KestrixBootstrap": then the block's NotBridgeable is 1).
// Failure also waits 5 s before returning, as the engine expects.
std::unique_ptr<MLVSTLibrary> loadLinkPlugin(const kx::PluginBlockView& block,
                                             vst::audioMasterCallback hostCallback);

// [main-thread] Probe mode: loads path with a minimal host callback; returns
// the library whose AEffect is valid, not a shell, has a unique ID and was
// opened (effOpen), else null with the library left in *keep (it stays loaded
// until the probe ends).
std::unique_ptr<MLVSTLibrary> loadProbePlugin(const std::string& path,
                                              std::unique_ptr<MLVSTLibrary>* keep);

// The effect name made from a plug-in path when the plug-in gives none: the
// file name without its folder and without its last four characters.
std::string effectNameFromPath(const std::string& path);
