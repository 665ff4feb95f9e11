// kx_middle: a library beside kx_needs_absent_deep that needs kx_absent, which
// is not found: the plug-in's own import is there, the one of its import is not.
#include "VstExport.h"

extern "C" int kxAbsentValue();

VST_EXPORT int kxMiddleValue() { return kxAbsentValue(); }
