/*
 * Watches, from one shared thread, the tarrow processes behind all registered links. Every 100 ms
 * it collects the IDs of dead processes belonging to links that are not yet broken. It then ends
 * each unbroken link of those processes, tells it its tarrow is lost and has it report. add()
 * starts the thread with the first link, and remove() stops it when the last link leaves.
 */
#include "TarrowGroupWatch.h"

#include "CallFrames.h"
#include "ForcedTermination.h"
#include "LinkNames.h"
#include "MLProcess.h"
#include "MLThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tarrow_group_watch {
namespace {

const int kCheckIntervalMs = 100;

class WatchThread : public MLThread {
public:
    void run() override;
    std::atomic<bool> stop{false};
};

std::mutex gLock;                      // the registered links and the thread
std::vector<Link*> gLinks;
WatchThread* gThread = nullptr;
std::mutex gStartStop;                 // starting and joining the thread

void WatchThread::run() {
    while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCheckIntervalMs));
        std::lock_guard<std::mutex> lock(gLock);
        std::vector<MLProcessId> dead;
        // In the first pass each distinct process is checked once, because several links may share
        // one tarrow.
        for (Link* effect : gLinks) {
            const kx::PluginBlockView b = effect->block();
            if (b.flag(kx::block::LinkBroken)) continue;
            const MLProcessId pid = static_cast<MLProcessId>(b.get(kx::block::TarrowProcessId));
            if (std::find(dead.begin(), dead.end(), pid) == dead.end() && !mlProcessAlive(pid)) dead.push_back(pid);
        }
        // The second pass handles every unbroken link whose process died, so all the links sharing
        // that process are told.
        for (Link* effect : gLinks) {
            const kx::PluginBlockView b = effect->block();
            const MLProcessId pid = static_cast<MLProcessId>(b.get(kx::block::TarrowProcessId));
            if (b.flag(kx::block::LinkBroken) || std::find(dead.begin(), dead.end(), pid) == dead.end()) continue;
            kx::tarrowIsGone(b, effect->link().semaphore(kx::kSemDispatcherReply),
                             effect->link().semaphore(kx::kSemParamReply), &effect->calls(),
                             "the shared tarrow process ended");
            effect->tarrowLost("the shared tarrow process ended");
            effect->reportBrokenLink();
        }
    }
}

}  // namespace

void add(Link* effect) {
    std::lock_guard<std::mutex> startStop(gStartStop);
    std::lock_guard<std::mutex> lock(gLock);
    gLinks.push_back(effect);
    if (!gThread) {
        gThread = new WatchThread;
        gThread->start();
    }
}

// Searches the registered links for a launched tarrow with this ID that is still alive and
// terminates it. Returns false when none matches.
bool endLaunchedTarrow(unsigned processId) {
    std::lock_guard<std::mutex> lock(gLock);
    for (Link* effect : gLinks) {
        const kx::LaunchedTarrow& launched = effect->link().launchedTarrow();
        if (launched.id() == processId && launched.alive()) {
            terminateTarrow(launched);
            return true;
        }
    }
    return false;
}

void remove(Link* effect) {
    std::lock_guard<std::mutex> startStop(gStartStop);
    WatchThread* ending = nullptr;
    {
        std::lock_guard<std::mutex> lock(gLock);
        const auto it = std::find(gLinks.begin(), gLinks.end(), effect);
        if (it == gLinks.end()) return;
        gLinks.erase(it);
        // Swapping leaves gThread null, so the next add() starts a fresh thread.
        if (gLinks.empty()) std::swap(ending, gThread);
    }
    // The join runs outside gLock because run() takes gLock on every round. gStartStop, still held
    // here, keeps add() from starting a new thread meanwhile.
    if (ending) {
        ending->stop = true;
        // A thread given up by the join may still run: it is kept, with its
        // stop flag, for the rest of the process (a new one serves new links).
        if (ending->join(5000)) delete ending;
    }
}

}  // namespace tarrow_group_watch
