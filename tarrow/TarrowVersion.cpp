/*
 * Holds the tarrow's version text, defaulting to kx::kVersionText until setTarrowVersionText
 * replaces it.
 */
#include "TarrowVersion.h"

#include "LinkNames.h"

namespace {
const char* gVersionText = kx::kVersionText;
}

void setTarrowVersionText(const char* versionText) { gVersionText = versionText; }

const char* tarrowVersionText() { return gVersionText; }
