// kx_companion_core: the library that kx_companion loads from its own folder.
#include "VstExport.h"

VST_EXPORT float kxCompanionGain() { return 0.25f; }
