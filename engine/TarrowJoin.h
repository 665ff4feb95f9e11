// The engine's attempt to hand a new link to the running tarrow of its share
// group instead of launching one.
//
// Under the machine-wide lock "tarrowOP64" (an MLMachineLock, opened or
// created; waited for at most 10 s, going on without it), the share pipe of (block group, block
// host process id) is opened as a writer and one share request for the link
// is written. Joined: the running tarrow attaches to the link as a launched
// one would. Not joined: no pipe (the tarrow launched next becomes the group's
// tarrow), or the write failed: then "Failed to write data to tarrow pipe...
// :-/ attempting to launch new one." (caption "Proxy error") and the block's
// run-in-existing setting is cleared.
//
// When the link did not join, the lock is kept until the launched tarrow has
// attached (release), so that the group's other engines starting at the same
// time find its share pipe instead of each launching a tarrow of their own.
#pragma once

#include "MLMachineLock.h"
#include "PluginBlock.h"

#include <string>

class TarrowJoin {
public:
    TarrowJoin() = default;
    ~TarrowJoin() { release(); }
    TarrowJoin(const TarrowJoin&) = delete;
    TarrowJoin& operator=(const TarrowJoin&) = delete;

    // True when the link joined a running tarrow (the lock is released then).
    // [main-thread] (the thread constructing the BridgedEffect)
    bool attempt(const kx::PluginBlockView& block, const std::string& linkName);
    // Releases and closes the share lock, if held.
    void release();

private:
    MLMachineLock lock_;
    bool locked_ = false;
};
