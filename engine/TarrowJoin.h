// The engine's attempt to hand a new link to the running tarrow of its share
// group instead of launching one.
//
// Under the machine-wide lock "tarrowOP64" (opened, else created; waited for
// at most 10 s, going on without it), the share pipe of (block group, block
// host process id) is opened as a writer and one share request for the link
// is written. Joined: the running tarrow attaches to the link as a launched
// one would. Not joined: no pipe (the launched tarrow becomes the group's
// tarrow), or the write failed: then "Failed to write data to tarrow pipe...
// :-/ attempting to launch new one." (caption "Proxy error") and the block's
// run-in-existing setting is cleared.
#pragma once

#include "PluginBlock.h"

#include <string>

// [main-thread] (the thread constructing the BridgedEffect)
bool joinRunningTarrow(const kx::PluginBlockView& block, const std::string& linkName);
