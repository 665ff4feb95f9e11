// The links of this process that have not been deleted, and their count: the
// process ends after its last link (EPT, HostDeathWatch). One process-wide
// lock guards the registry; every function here takes it, and a caller may
// hold it around several calls.
#pragma once

#include <mutex>
#include <vector>

class HostedPlugin;

namespace live_links {

// [any-thread] The registry's lock (recursive).
std::recursive_mutex& lock();
// [main-thread] Counts link in and makes it the most recent link.
void add(HostedPlugin* link);
// [main-thread] Counts link out; true when it was the last one.
bool remove(const HostedPlugin* link);
// [any-thread] The count of live links.
int count();
// [any-thread] The link added last, while it is live; else null.
HostedPlugin* mostRecent();
// [any-thread] Whether link is live: a queued code may name a link that an
// earlier code ended.
bool contains(const HostedPlugin* link);
// [any-thread] The live links.
std::vector<HostedPlugin*> all();

}  // namespace live_links
