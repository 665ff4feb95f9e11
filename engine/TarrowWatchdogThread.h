// The engine's half of the heartbeat: beats on semaphore 13 and expects the
// tarrow's answer on 12 within 10 s. Two silences in a row mean the tarrow is
// gone: the effect marks its link broken and wakes every wait on it. With each
// answer it writes the late audio blocks the audio thread recorded to the log.
// After each beat it also looks at what the tarrow's main thread runs: with
// HANG_TIMEOUT set, a plug-in stuck that long (in a call, or in its idle
// outside any call) is ended.
#pragma once

#include "MLThread.h"

#include "LinkHandshake.h"

#include <atomic>

class TarrowWatchdogThread : public MLThread {
public:
    static const int kAnswerTimeoutMs = 10000;
    static const int kMissesToGiveUp = 2;

    // What the watchdog needs of the link it watches (EffectLink).
    class Effect {
    public:
        virtual ~Effect() = default;
        virtual kx::EngineLink& link() = 0;
        // A plug-in stuck in its tarrow's main thread past HANG_TIMEOUT is
        // ended: true when it was.
        virtual bool endIfStuck() = 0;
        virtual void reportLateBlocks() = 0;
        virtual void tarrowLost(const char* reason) = 0;
        virtual void reportBrokenLink() = 0;
    };

    explicit TarrowWatchdogThread(Effect& effect) : effect_(effect) {}
    void run() override;
    // [any-thread] Ends run() at its next wake-up; the owner then releases semaphore 12.
    void requestStop() { stop_ = true; }

private:
    Effect& effect_;
    std::atomic<bool> stop_{false};
};
