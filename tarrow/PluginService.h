// The tarrow's end of the dispatcher frame and the parameter frame of a link.
//
// PluginOp, the [dispatcher-thread], waits for dispatcher calls and has the
// main thread execute them (kCodeExecuteDispatcher, which reaches
// PluginService::executeDispatcherCall); ParamOp, the [parameter-thread],
// executes parameter calls itself. Both stop when their link is stopping and
// their request semaphore is released.
#pragma once

#include "CallRoutes.h"
#include "MLThread.h"

class AudioService;
class ChunkService;
class LinkContext;

// Executes the calls waiting in the link's frames on the plug-in, with the
// link's audio and chunk services for the calls that concern them.
class PluginService : public kx::NestedCallRunner {
public:
    PluginService(LinkContext& link, AudioService& audio, ChunkService& chunks);
    PluginService(const PluginService&) = delete;
    PluginService& operator=(const PluginService&) = delete;

    // [main-thread] Executes the dispatcher call waiting in the link's frame.
    void executeDispatcherCall();
    // [parameter-thread] Executes the parameter call waiting in the link's frame.
    void executeParameterCall();
    // [any-thread] A call the host made inside a host callback of the
    // plug-in: executed on the plug-in thread that waits for the callback's
    // answer, as that call's own thread would, and its reply released.
    void runNestedCall(kx::CallRoute route) override;

private:
    LinkContext& link_;
    AudioService& audio_;
    ChunkService& chunks_;
};

// The [dispatcher-thread] of a link.
class PluginOp : public MLThread {
public:
    explicit PluginOp(LinkContext& link) : link_(link) {}
    void run() override;

private:
    LinkContext& link_;
};

// The [parameter-thread] of a link.
class ParamOp : public MLThread {
public:
    ParamOp(LinkContext& link, PluginService& plugin) : link_(link), plugin_(plugin) {}
    void run() override;

private:
    LinkContext& link_;
    PluginService& plugin_;
};
