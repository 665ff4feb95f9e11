// The VST 2.4 names of the dispatcher opcodes, for logs and test records.
#pragma once

#include "VstAbi.h"

namespace vst {

// The name of a dispatcher opcode ("effMainsChanged"), or null for a number
// the interface does not name. [any-thread]
const char* dispatcherOpcodeName(int32 opcode);

}  // namespace vst
