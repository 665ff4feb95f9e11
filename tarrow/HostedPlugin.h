// The tarrow's half of one bridging link: the bridged plug-in's library, the
// link's objects (block view, the 17 link semaphores) and the services that
// serve the link, each owning its own state: audio blocks, chunks, host
// callbacks, dispatcher and parameter calls, the heartbeat. The services see
// the link only through its LinkContext.
//
// Lifetime: created and deleted on the main thread only. The constructor
// counts the link as live and makes it the most recent one (host callbacks
// from a plug-in that has not yet set resvd2 find their link through it);
// the destructor counts it out and, when it was the last one, starts the
// EPT, which ends the process.
#pragma once

#include "AudioService.h"
#include "ChunkService.h"
#include "LinkContext.h"
#include "LinkHandshake.h"
#include "MLVSTLibrary.h"
#include "PluginService.h"
#include "TarrowHostCallback.h"

#include <memory>
#include <string>

class HostWatchdogThread;

class HostedPlugin {
public:
    explicit HostedPlugin(const std::string& linkName);
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // [main-thread] Opens the block named by the link name and marks the
    // tarrow attached. "Failed to open data structures" when it does not exist.
    bool attach();
    // [main-thread] Opens the semaphores, signals the engine, loads the
    // plug-in, publishes it and starts the service threads. False when the
    // link could not start (the engine has been told through semaphore 15);
    // after a failed load, the process ends at once when no other link is
    // left (EPT, without its wait).
    bool start();
    // [main-thread] Ends the link: stops its threads, unloads the plug-in,
    // answers the engine's end request and closes the link's objects. A
    // service thread that does not end in time (it hangs in the plug-in) is
    // given up: the plug-in's library, the link's services and objects then
    // stay as they are, since that thread may still use them.
    void teardown();
    // [main-thread] Ends a link after its teardown: deletes it, or, when
    // threads were given up, only counts it out (the process ends after its
    // last link, and its memory goes with it).
    static void dispose(HostedPlugin* link);

    // [any-thread] The audioMaster callback handed to the plug-in: finds the
    // link through the AEffect's resvd2, else the most recent link, and has
    // its host-callback service answer. While the plug-in's entry point runs
    // (its link has no plug-in yet) it answers like the load-time callback.
    static vst::VstIntPtr VSTCALLBACK hostCallback(vst::AEffect* effect, vst::int32 opcode, vst::int32 index,
                                                   vst::VstIntPtr value, void* ptr, float opt);

    // [main-thread] The engine's process id the link carries (0 before attach).
    std::int32_t engineProcessId() const { return engineProcessId_; }
    // [main-thread] What the link's services share.
    LinkContext& context() { return context_; }
    // [any-thread]
    const std::string& linkName() const { return context_.linkName(); }
    // [any-thread] A view of the link's block; invalid before attach.
    kx::PluginBlockView block() const { return context_.block(); }
    // [any-thread] Calls the plug-in's dispatcher.
    vst::VstIntPtr dispatch(vst::int32 opcode, vst::int32 index = 0, vst::VstIntPtr value = 0,
                            void* ptr = nullptr, float opt = 0.0f) {
        return context_.dispatch(opcode, index, value, ptr, opt);
    }
    // [main-thread] Executes the dispatcher call waiting in the link's frame
    // (the main-thread code of PluginOp).
    void executeDispatcherCall() { plugin_.executeDispatcherCall(); }

private:
    // Counts the link out of the live links; the last one starts the exit thread.
    void countOut();
    // Loads the plug-in; loadedPath gets the path it was loaded by, failure
    // why it gave no effect.
    bool loadPlugin(std::string* loadedPath, std::string* failure);
    void fetchNames();

    kx::TarrowLink link_;
    LinkContext context_;
    std::unique_ptr<MLVSTLibrary> library_;
    AudioService audio_;
    ChunkService chunks_;
    HostCallbackService hostCallback_;
    PluginService plugin_;
    std::unique_ptr<HostWatchdogThread> watchdog_;
    std::unique_ptr<PluginOp> pluginOp_;
    std::unique_ptr<ParamOp> paramOp_;
    bool started_ = false;
    bool tornDown_ = false;
    bool threadsAbandoned_ = false;
    bool countedOut_ = false;
    bool loadFailed_ = false;
    std::int32_t engineProcessId_ = 0;
};
