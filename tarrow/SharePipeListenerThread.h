// The share pipe of a group tarrow: the server end of "RSAME306<group><host
// pid>" and the one SharePipeListenerThread that reads it, the [listener-thread].
//
// Each connection carries one share request. The listener prints "Read %d
// bytes: %s", checks the record (ShareRequest.h; a record it drops gets the
// line "Share request dropped: <reason>" and is never loaded) and hands a
// good one to the main thread with code 0x8044, waiting until it is handled.
// A client that sends nothing within the pipe's message wait, or closes
// without writing, costs only its own connection ("Error %d reading from
// client: " when the read failed). The listener ends on a request whose first
// byte is zero, when asked to stop, or when the pipe fails. As it ends, new
// clients find no pipe (their engines launch a tarrow of their own at once)
// and every request already written is still handed on; then it closes the
// pipe: sharing ends with it. Stopping never ends the thread from outside: the
// stop flag is set, an empty request wakes the listener, and the wait is
// bounded.
//
// Lifetime: the pipe and the thread are created on the main thread at
// start-up (startServing) and removed by stopServing, from EPT or at the end
// of the main loop; both are serialised. A listener that does not end within
// the stop's bound (the main thread is busy with a request it handed on, say
// a plug-in that shows a modal dialog while it loads) is given up and kept,
// with the pipe it reads, for the rest of the process: it finishes the stop
// by itself once it is back.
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
    // request to the main thread) before it gives the listener up.
    static constexpr int kStopBoundMs = 10000;

    // [main-thread] Creates the share pipe of (group, hostProcessId) and
    // starts the listener. When the pipe cannot be created: the message
    // "p.createPipeToReadFrom ( re-using ) failed" with the pipe name as
    // caption, and no share requests are served.
    static bool startServing(std::int32_t group, std::uint32_t hostProcessId, HostedPlugin* first);
    // [any-thread] Stops the listener and closes the pipe. True when the
    // listener has ended (or none was started): every request it took has
    // been handed on. False when it still runs (given up, and kept).
    static bool stopServing();
    // [any-thread] Whether a listener was started and has not ended.
    static bool serving();

    void run() override;

private:
    SharePipeListenerThread(dravik::MLPipe& pipe, std::int32_t group, std::uint32_t hostProcessId,
                            HostedPlugin* first)
        : pipe_(pipe), group_(group), hostProcessId_(hostProcessId), first_(first) {}
    enum class Taken { Request, Empty, Nothing };
    void serve(unsigned char* buffer);
    // Reads the connected client's message into buffer and disconnects it.
    Taken take(unsigned char* buffer);
    void handOn(unsigned char* buffer);

    dravik::MLPipe& pipe_;
    std::int32_t group_;
    std::uint32_t hostProcessId_;
    HostedPlugin* first_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
};
