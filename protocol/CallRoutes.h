// Host callbacks made inside a call, served on the thread that waits for it.
//
// A plug-in loaded in the host's process calls the host on the thread the host
// called it on, and hosts rely on it: they touch their windows only on their
// GUI thread and keep their audio thread free of locks. Through the link, a
// callback that the plug-in makes on the tarrow thread serving a call of the
// engine travels to the engine thread that waits for that call:
//
//   tarrow thread T (inside the call)         engine thread E (waits for the reply)
//   writes the host-callback frame,
//   HostCallbackRoute = the call's route,
//   releases the call's reply semaphore  -->  wakes, finds the route set: clears it,
//   waits on semaphore 3                      serves the request (calls the host on
//                                             this thread), answers on semaphore 3,
//                                        <--  and waits for the reply again
//
// Calls the host makes into the plug-in while E serves such a request (a host
// that reads a parameter inside audioMasterAutomate) go the other way, to the
// plug-in thread that made the callback, as they would in-process: E writes
// the call's frame, sets NestedCallRoute and releases semaphore 3; T, waiting
// there for its answer, finds the route set, runs the call in the plug-in and
// releases the call's reply. Both directions nest to any depth. The tarrow
// holds its host-callback lock (recursive) from a request to its answer, so a
// link has one request in the frame at a time, or one chain of nested ones on
// one thread.
//
// A request that no engine thread waits for any more (its call timed out) is
// served by the next wait on that reply semaphore: whoever takes a wake of a
// reply semaphore checks the route first (takeRoutedCallback), so a request
// is never taken for a reply and always answered.
#pragma once

#include "PluginBlock.h"

#include "MLSemaphore.h"

#include <cstdint>

namespace kx {

// The waiting call a host-callback request (block::HostCallbackRoute) or a
// nested call (block::NestedCallRoute) is for.
enum CallRoute : std::int32_t {
    kRouteNone = 0,        // no call: the engine's host-callback thread serves it (semaphore 2)
    kRouteDispatcher = 1,  // the dispatcher call (reply semaphore 1)
    kRouteParameter = 2,   // the parameter call (reply semaphore 5)
    kRouteAudio = 3,       // the audio block of performance mode 0 (reply semaphore 8); never nested
    // Tarrow only, never in the block: the audio block of performance modes 1
    // and 2, which no engine thread waits for.
    kRouteAudioUnwaited = 4,
};

// --- Engine side ------------------------------------------------------------

// Serves a routed host-callback request: implemented by the effect.
class RoutedCallbackServer {
public:
    virtual ~RoutedCallbackServer() = default;
    // Serves the request in the host-callback frame on the calling thread,
    // which is inside the host's call of the given route (on the audio
    // thread for kRouteAudio: nothing that waits).
    virtual void serveRoutedCallback(CallRoute route) = 0;
};

// Marks the calling thread as serving a routed request of the link whose
// block this is, for as long as it lives: the calls the thread makes on that
// link meanwhile are nested calls (routedCallbackServedHere). [any-thread]
class ServingRoutedCallback {
public:
    explicit ServingRoutedCallback(const PluginBlockView& block);
    ~ServingRoutedCallback();
    ServingRoutedCallback(const ServingRoutedCallback&) = delete;
    ServingRoutedCallback& operator=(const ServingRoutedCallback&) = delete;

private:
    const void* previous_;
};

// Whether the calling thread serves a routed request of this link now. [any-thread]
bool routedCallbackServedHere(const PluginBlockView& block);

// After a wake of route's reply semaphore: when a request for route is in the
// frame, takes it, serves it with server (null: answers without the host),
// answers it on callbackReply and returns true (the wake was no reply).
// False when no request for route is there. [any-thread]
bool takeRoutedCallback(const PluginBlockView& block, CallRoute route, MLSemaphore& callbackReply,
                        RoutedCallbackServer* server);

// Waits up to timeoutMs (-1 without limit) on reply for a call's reply,
// serving the requests routed to route meanwhile; the time spent serving does
// not count. Signalled: the reply came. [any-thread], also the audio thread
// (with timeoutMs >= 0 it then makes no system call beyond the waits)
MLSemaphore::WaitResult waitServingCallbacks(MLSemaphore& reply, const PluginBlockView& block, CallRoute route,
                                             MLSemaphore& callbackReply, RoutedCallbackServer* server, int timeoutMs);

// --- Tarrow side -------------------------------------------------------------

// Runs a nested call in the plug-in on the thread that waits for its host
// callback's answer, and releases the call's reply semaphore: implemented by
// the tarrow.
class NestedCallRunner {
public:
    virtual ~NestedCallRunner() = default;
    virtual void runNestedCall(CallRoute route) = 0;
};

// The route of a callback made on the calling thread for the link whose block
// this is: the innermost call of that link the thread serves now, kRouteNone
// when it serves none. [any-thread]
CallRoute servedCallRoute(const PluginBlockView& block);

// Marks the calling thread as serving a call of route for the link whose
// block this is, for as long as it lives. [any-thread]
class ServedCall {
public:
    ServedCall(const PluginBlockView& block, CallRoute route);
    ~ServedCall();
    ServedCall(const ServedCall&) = delete;
    ServedCall& operator=(const ServedCall&) = delete;

private:
    const void* previousLink_;
    CallRoute previousRoute_;
};

}  // namespace kx
