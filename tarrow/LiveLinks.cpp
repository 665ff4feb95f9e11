/*
 * Keeps a process-wide registry of live links: a count, the most recently added link and a set for
 * membership. All of it sits behind one recursive lock, so a caller holding lock() can make
 * several calls as one step.
 */
#include "LiveLinks.h"

#include <set>

namespace live_links {
namespace {

std::recursive_mutex gLock;
int gCount = 0;
HostedPlugin* gMostRecent = nullptr;
// The set answers contains() and all(). gCount is kept apart from it, so two adds of one pointer
// count twice while the set holds it once.
std::set<const HostedPlugin*> gLinks;

}  // namespace

std::recursive_mutex& lock() { return gLock; }

void add(HostedPlugin* link) {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    ++gCount;
    gMostRecent = link;
    gLinks.insert(link);
}

bool remove(const HostedPlugin* link) {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    --gCount;
    if (gMostRecent == link) gMostRecent = nullptr;
    gLinks.erase(link);
    // True only when the count falls to exactly 0 on this removal.
    return gCount == 0;
}

int count() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return gCount;
}

HostedPlugin* mostRecent() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return gMostRecent;
}

bool contains(const HostedPlugin* link) {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return gLinks.count(link) != 0;
}

std::vector<HostedPlugin*> all() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    std::vector<HostedPlugin*> links;
    // The vector is a copy the caller may walk after the lock is released. The const_cast only
    // undoes the const the set stores its pointers with.
    for (const HostedPlugin* l : gLinks) links.push_back(const_cast<HostedPlugin*>(l));
    return links;
}

}  // namespace live_links
