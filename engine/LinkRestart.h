// RESTART_AFTER_CRASH: what a restart needs kept while the link runs: the
// record of what the host set (RestoreRecord), whether the host had the
// plug-in resumed and processing, the thread that watches for the tarrow's
// end, and the restarts of the last 60 s (at most 3). How the effect puts a
// new link together is BridgedEffectRestart.cpp.
#pragma once

#include "RestoreRecord.h"
#include "TarrowRestartThread.h"

#include "VstAbi.h"

#include <atomic>
#include <cstdint>
#include <memory>

class LinkRestart {
public:
    static constexpr int kMaxRestarts = 3;

    LinkRestart() = default;
    ~LinkRestart() { stopThread(); }
    LinkRestart(const LinkRestart&) = delete;
    LinkRestart& operator=(const LinkRestart&) = delete;

    // [main-thread] (the constructor) With RESTART_AFTER_CRASH on: the host's
    // calls are recorded from now on, and the restart thread has effect
    // restart the link when its tarrow ends.
    void startThread(TarrowRestartThread::Effect& effect);
    // [main-thread] (effClose, the destructor) A restart under way finishes
    // first; none starts after this.
    void stopThread();
    // [TarrowRestartThread] Whether the thread was asked to stop.
    bool stopRequested() const { return restartThread_ && restartThread_->stopRequested(); }

    // [any-thread] Whether the host's calls are recorded (set before the host
    // calls), and the record (it takes its own lock).
    bool recording() const { return recordForRestart_; }
    RestoreRecord& record() { return record_; }
    // [any-thread] What the host set through the dispatcher, for a restart to restore.
    void noteHostCall(vst::int32 opcode, vst::VstIntPtr value);
    // [TarrowRestartThread] Whether the host had the plug-in resumed and processing.
    bool hostResumed() const { return hostResumed_.load(); }
    bool hostProcessing() const { return hostProcessing_.load(); }

    // [TarrowRestartThread] Counts a restart now, unless kMaxRestarts were
    // counted within the last 60 s: false then.
    bool countRestart();
    // [TarrowRestartThread] The restarts counted so far.
    int restarts() const { return restarts_; }

private:
    RestoreRecord record_;
    bool recordForRestart_ = false;
    std::unique_ptr<TarrowRestartThread> restartThread_;
    // When the last restarts happened (restart thread only).
    std::int64_t restartTimesMs_[kMaxRestarts] = {0, 0, 0};
    int restarts_ = 0;
    // Host's threads; read by the restart.
    std::atomic<bool> hostResumed_{false}, hostProcessing_{false};
};
