// RESTART_AFTER_CRASH: the engine thread that notices the end of the tarrow's
// process (a crash, or an end by force) and has its effect restart the link.
// It is neither the host's audio nor its GUI thread, so the host goes on
// while the new tarrow starts and the plug-in is restored.
#pragma once

#include "MLThread.h"

#include <atomic>

class TarrowRestartThread : public MLThread {
public:
    // How often it asks the system whether the tarrow's process lives.
    static constexpr int kCheckIntervalMs = 50;

    // What the thread has its effect do (BridgedEffect).
    class Effect {
    public:
        virtual ~Effect() = default;
        // When the tarrow's process has ended: restarts the link. False once
        // no restart will follow: the thread ends.
        virtual bool restartIfEnded() = 0;
    };

    explicit TarrowRestartThread(Effect& effect) : effect_(effect) {}
    void run() override;
    // [any-thread] Ends run() at its next check; a restart under way finishes first.
    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_.load(); }

private:
    Effect& effect_;
    std::atomic<bool> stop_{false};
};
