// The settings dialog of one bundle: every key of the settings table with its
// description (booleans as check boxes, numbers as edit fields), showing what
// the bundle's "Z4.Kestrix" sets. OK writes the changed keys through the same
// code as "kestrix bridge --set" (parseSetting, writeBundle and its
// settingsText), so every other line of the user's file is kept.
#pragma once

#include "BundleMaker.h"

#include <windows.h>

#include <string>

namespace kx {
namespace window {

// Modal over owner. bundle names the bundle and what its header records (its
// set is ignored). True when the file was written; result then says so, or
// why nothing was. [main-thread]
bool editSettings(HWND owner, const cli::BundleRequest& bundle, const cli::RuntimeFiles& runtime,
                  std::string* result);

}  // namespace window
}  // namespace kx
