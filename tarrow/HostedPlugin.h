// The tarrow's half of one bridging link: the bridged plug-in, its library,
// the view of the link's shared block, the 17 link semaphores and the worker
// threads that serve the link.
//
// Lifetime: created and deleted on the main thread only. The constructor
// counts the link as live and makes it the most recent one (host callbacks
// from a plug-in that has not yet set resvd2 find their link through it);
// the destructor counts it out and, when it was the last one, starts the
// EPT, which ends the process.
#pragma once

#include "LinkHandshake.h"
#include "MLVSTLibrary.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PluginOp;
class ParamOp;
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
    // given up: the plug-in's library, the link's state and objects then stay
    // as they are, since that thread may still use them.
    void teardown();
    // [main-thread] Whether the teardown gave up a service thread.
    bool threadsAbandoned() const { return threadsAbandoned_; }
    // [main-thread] Ends a link after its teardown: deletes it, or, when
    // threads were given up, only counts it out (the process ends after its
    // last link, and its memory goes with it).
    static void dispose(HostedPlugin* link);

    // [any-thread] The link of a plug-in's AEffect, else the most recent link.
    static HostedPlugin* forEffect(vst::AEffect* effect);
    // The process-wide lock of the live-link count; liveLinks() takes it too.
    static std::recursive_mutex& linksLock();
    static int liveLinks();
    // The links of this process that have not been deleted.
    static std::vector<HostedPlugin*> allLive();
    // The engine's process id the link carries (0 before attach).
    std::int32_t engineProcessId() const { return engineProcessId_; }
    // Whether link is a link of this process that has not been deleted: a
    // queued code may name a link that an earlier code ended.
    static bool isLive(const HostedPlugin* link);

    const std::string& linkName() const { return linkName_; }
    // A view of the link's block; invalid before attach.
    kx::PluginBlockView block() const { return link_.block(); }
    MLSemaphore& semaphore(int index) { return link_.semaphore(index); }
    vst::AEffect* effect() const { return effect_; }
    bool stopping() const { return stop_.load(); }
    bool closing() const { return closing_; }
    void setClosing() { closing_ = true; }
    // After effClose the plug-in object is gone: no call may reach it.
    void forgetEffect() { effect_ = nullptr; }
    // Taken around plug-in calls when USE_IPC_THREAD_SAFETY is set.
    std::recursive_mutex& pluginLock() { return pluginLock_; }
    // Held from a forwarded host callback's request to its answer; recursive
    // for the callbacks of calls the host makes inside one (on the same
    // thread). [any-thread]
    std::recursive_timed_mutex& hostCallbackLock() { return hostCallbackLock_; }
    // [main-thread] The plug-in's editor rectangle (effEditGetRect, effEditOpen).
    vst::ERect& editorRect() { return editorRect_; }

    // [any-thread] Calls the plug-in's dispatcher.
    vst::VstIntPtr dispatch(vst::int32 opcode, vst::int32 index = 0, vst::VstIntPtr value = 0,
                            void* ptr = nullptr, float opt = 0.0f);

    // [main-thread] Publishes in the block, for the engine's watch of hangs,
    // that the main thread runs opcode in the plug-in from construction to
    // destruction, and since when (MainThreadCall*). A mark made while
    // another one stands (a call inside a call) changes nothing.
    class MainThreadCall {
    public:
        MainThreadCall(const HostedPlugin& link, vst::int32 opcode);
        ~MainThreadCall();
        MainThreadCall(const MainThreadCall&) = delete;
        MainThreadCall& operator=(const MainThreadCall&) = delete;

    private:
        kx::PluginBlockView block_;
        bool marked_ = false;
    };

    // The state of each service of the link lives in its own file
    // (AudioService.cpp, ChunkService.cpp); created on first use, freed with the link.
    struct AudioState;
    struct ChunkState;
    struct AudioStateDeleter { void operator()(AudioState*) const; };
    struct ChunkStateDeleter { void operator()(ChunkState*) const; };
    std::unique_ptr<AudioState, AudioStateDeleter>& audioState() { return audio_; }
    std::unique_ptr<ChunkState, ChunkStateDeleter>& chunkState() { return chunks_; }
    // TarrowHostCallback.cpp: the link's host-callback state (forwarder, time
    // information, directory), created when the link attaches.
    struct HostCallbackState;
    struct HostCallbackStateDeleter { void operator()(HostCallbackState*) const; };
    std::unique_ptr<HostCallbackState, HostCallbackStateDeleter>& hostCallbackState() { return hostCallback_; }

private:
    // Counts the link out of the live links; the last one starts the exit thread.
    void countOut();
    // Loads the plug-in; loadedPath gets the path it was loaded by, failure
    // why it gave no effect.
    bool loadPlugin(std::string* loadedPath, std::string* failure);
    void publishProperties();
    void fetchNames();

    std::string linkName_;
    kx::TarrowLink link_;
    std::unique_ptr<MLVSTLibrary> library_;
    vst::AEffect* effect_ = nullptr;
    std::unique_ptr<AudioState, AudioStateDeleter> audio_;
    std::unique_ptr<ChunkState, ChunkStateDeleter> chunks_;
    std::unique_ptr<HostCallbackState, HostCallbackStateDeleter> hostCallback_;
    std::unique_ptr<HostWatchdogThread> watchdog_;
    std::unique_ptr<PluginOp> pluginOp_;
    std::unique_ptr<ParamOp> paramOp_;
    std::atomic<bool> stop_{false};
    bool closing_ = false;
    bool started_ = false;
    bool tornDown_ = false;
    bool threadsAbandoned_ = false;
    bool countedOut_ = false;
    bool loadFailed_ = false;
    std::int32_t engineProcessId_ = 0;
    std::string settingsPath_;
    std::recursive_mutex pluginLock_;
    std::recursive_timed_mutex hostCallbackLock_;
    vst::ERect editorRect_{0, 0, 0, 0};
};
