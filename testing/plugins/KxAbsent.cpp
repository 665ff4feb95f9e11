// kx_absent: the library kx_needs_absent is linked against. It is built into a
// folder of its own (absent/), where the loader of a plug-in does not look.
#include "VstExport.h"

VST_EXPORT int kxAbsentValue() { return 1; }
