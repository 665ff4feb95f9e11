// Serves the bridged plug-in's host callbacks in the engine: waits for the
// tarrow's request on semaphore 2, calls the real host and answers on 3.
#pragma once

#include "CallRing.h"
#include "LinkHandshake.h"
#include "MLThread.h"
#include "PluginBlock.h"

#include <atomic>

class HostCallbackThread : public MLThread {
public:
    // What the thread needs of the effect it serves (HostCallbacks).
    class Effect {
    public:
        virtual ~Effect() = default;
        virtual kx::EngineLink& link() = 0;
        virtual kx::CallRing& calls() = 0;
        virtual kx::PluginBlockView block() const = 0;
        virtual void reportBrokenLink() = 0;
        virtual bool closing() const = 0;
        // Serves the forwarded host callback whose opcode is in the block.
        virtual void serveHostCallback() = 0;
    };

    explicit HostCallbackThread(Effect& effect) : effect_(effect) {}
    void run() override;
    // [any-thread] Ends run() at its next wake-up; the owner then releases semaphore 2.
    void requestStop() { stop_ = true; }
    // [any-thread] Whether the thread is serving a request now (it may be
    // inside the host). Once the effect is closing no new request reaches the
    // host: Effect::closing() is read after this is set, and the
    // closing effect sets its flag before it reads this one, so one of the two
    // sees the other.
    bool serving() const { return serving_.load(); }

private:
    Effect& effect_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> serving_{false};
};
