// Links that share one tarrow fall together: when a shared tarrow process
// ends (one of its plug-ins crashed and took the process with it), every link
// of this engine in that tarrow is marked broken at once, its waiting calls
// are woken and its audio is bypassed from the next block on, instead of each
// link finding out through its own time-outs or heartbeat.
//
// A link registers once its plug-in runs in a shared tarrow and leaves before
// its semaphores go. One watch thread per engine runs while any link is
// registered; it checks the registered tarrow processes every 100 ms.
#pragma once

#include "CallRing.h"
#include "LinkHandshake.h"
#include "PluginBlock.h"

namespace tarrow_group_watch {

// What the watch needs of a registered link (EffectLink).
class Link {
public:
    virtual ~Link() = default;
    virtual kx::PluginBlockView block() const = 0;
    virtual kx::EngineLink& link() = 0;
    virtual kx::CallRing& calls() = 0;
    virtual void tarrowLost(const char* reason) = 0;
    virtual void reportBrokenLink() = 0;
};

// [main-thread] (the thread constructing or destroying the BridgedEffect)
void add(Link* effect);
// Returns once the watch thread no longer uses the link.
void remove(Link* effect);
// [any-thread] Ends the shared tarrow of this process id by force through the
// launch of the registered link that started it; false when no registered
// link of this engine launched it (only the process a link launched is
// ever ended).
bool endLaunchedTarrow(unsigned processId);

}  // namespace tarrow_group_watch
