// The share pipe of a group tarrow: the server end of "RSAME306<group><host
// pid>" and the one SharePipeListenerThread that reads it.
//
// Each connection carries one share request. The listener prints "Read %d
// bytes: %s", checks the record (ShareRequest.h; a record it drops gets the
// line "Share request dropped: <reason>" and is never loaded) and hands a
// good one to the main thread with code 0x8044, waiting until it is handled.
// It ends on a read error ("Error %d reading from client: "), on a request
// whose first byte is zero, or when asked to stop, and closes the pipe as it
// ends: sharing ends with it. Stopping never ends the
// thread from outside: the stop flag is set, an empty request wakes the
// listener, and the join is bounded.
//
// Lifetime: the pipe and the thread are created on the main thread at
// start-up (startServing) and removed by stopServing, from EPT or at the end of the
// main loop; both are idempotent and serialised.
#pragma once

#include "MLPipe.h"
#include "MLThread.h"

#include <atomic>
#include <cstdint>
#include <string>

class HostedPlugin;

class SharePipeListenerThread : public MLThread {
public:
    // How long stopServing waits for the listener (it may be handing a
    // request to the main thread) before the join gives up on it.
    static constexpr int kStopBoundMs = 10000;

    // [main-thread] Creates the share pipe of (group, hostProcessId) and
    // starts the listener. When the pipe cannot be created: the message
    // "p.createPipeToReadFrom ( re-using ) failed" with the pipe name as
    // caption, and no share requests are served.
    static bool startServing(std::int32_t group, std::uint32_t hostProcessId, HostedPlugin* first);
    // [any-thread] Stops the listener and closes the pipe.
    static void stopServing();
    // [any-thread] Whether a listener was started and has not ended.
    static bool serving();

    void run() override;

private:
    SharePipeListenerThread(dravik::MLPipe& pipe, std::int32_t group, std::uint32_t hostProcessId,
                            HostedPlugin* first)
        : pipe_(pipe), group_(group), hostProcessId_(hostProcessId), first_(first) {}
    void serve(unsigned char* buffer);

    dravik::MLPipe& pipe_;
    std::int32_t group_;
    std::uint32_t hostProcessId_;
    HostedPlugin* first_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
};
