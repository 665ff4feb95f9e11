// Loading the bridged plug-in library: the link loader used for every link,
// and the probe loader of probe mode.
#pragma once

#include "MLVSTLibrary.h"
#include "PluginBlock.h"

#include <memory>
#include <string>

// The export that marks a library which must never be bridged.
inline constexpr const char kNotBridgeableExport[] = "KestrixBootstrap";

// The unique ID of a plug-in that is opened (effGetEffectName, effOpen) right
// after its entry runs, in a console of its own; the host's later effOpen is
// then not passed on to it.
inline constexpr vst::int32 kEmuxId = vst::fourCC('E', 'M', 'U', 'X');

// [main-thread] Readies the process to load the plug-in at path, as every
// load of a plug-in here does (a link's and a probe's alike), and returns the
// path to load it by: its real path (MLLibrary::realPath), so that a plug-in
// reached through a link loads by its own path and finds its own folder from
// its code, as it does in a host. That folder becomes the current directory
// and the folder searched for the libraries the plug-in loads by name (the
// system's folders are searched as always).
std::string preparePluginLoad(const std::string& path);

// [main-thread] Loads the plug-in whose path is in the block (as
// preparePluginLoad has it) and calls its entry with hostCallback. Returns the
// library (never null): it holds the AEffect, or none when the load failed
// (library missing or not loadable, no entry point, null AEffect: its
// failure() tells which; or a library that exports "KestrixBootstrap", whose
// entry is not called: then the block's NotBridgeable is 1).
std::unique_ptr<MLVSTLibrary> loadLinkPlugin(const kx::PluginBlockView& block,
                                             vst::audioMasterCallback hostCallback);

// [main-thread] Probe mode: loads path as a link loads it, with a minimal host
// callback; returns the library whose AEffect is valid, not a shell, has a
// unique ID and was opened (effOpen), else null with the library left in
// *keep (it stays loaded until the probe ends).
std::unique_ptr<MLVSTLibrary> loadProbePlugin(const std::string& path,
                                              std::unique_ptr<MLVSTLibrary>* keep);

// The effect name made from a plug-in path when the plug-in gives none: the
// file name without its folder and without its last four characters.
std::string effectNameFromPath(const std::string& path);
