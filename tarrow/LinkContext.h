// What the services of one link share, and all they see of the link: its
// name, the view of its shared block, its semaphores, the bridged plug-in
// (its AEffect and dispatcher) and the lock and flags around calls into it.
//
// Owned by the link's HostedPlugin, which hands it to each of its services
// (audio, chunks, host callback, editor windows, dispatcher and parameter
// calls, heartbeat); the services never see the HostedPlugin itself, only the
// pointer that main-thread codes carry (owner()).
#pragma once

#include "LinkHandshake.h"
#include "VstAbi.h"

#include <atomic>
#include <mutex>
#include <string>

class HostedPlugin;

class LinkContext {
public:
    LinkContext(HostedPlugin* owner, const std::string& linkName, kx::TarrowLink& link)
        : owner_(owner), linkName_(linkName), link_(link) {}
    LinkContext(const LinkContext&) = delete;
    LinkContext& operator=(const LinkContext&) = delete;

    // [any-thread] The link as the main thread's codes carry it (TarrowCodes.h):
    // a service only passes it on, never uses it.
    HostedPlugin* owner() const { return owner_; }
    // [any-thread]
    const std::string& linkName() const { return linkName_; }
    // [any-thread] A view of the link's block; invalid before attach.
    kx::PluginBlockView block() const { return link_.block(); }
    // [any-thread] One of the link's semaphores (LinkNames.h).
    MLSemaphore& semaphore(int index) { return link_.semaphore(index); }

    // [any-thread] The plug-in's AEffect; null before the load and after effClose.
    vst::AEffect* effect() const { return effect_; }
    // [main-thread] The plug-in is loaded.
    void setEffect(vst::AEffect* effect) { effect_ = effect; }
    // [main-thread] After effClose the plug-in object is gone: no call may reach it.
    void forgetEffect() { effect_ = nullptr; }
    // [any-thread] Calls the plug-in's dispatcher (0 without a plug-in).
    vst::VstIntPtr dispatch(vst::int32 opcode, vst::int32 index = 0, vst::VstIntPtr value = 0,
                            void* ptr = nullptr, float opt = 0.0f);
    // [any-thread] Taken around plug-in calls when USE_IPC_THREAD_SAFETY is set.
    std::recursive_mutex& pluginLock() { return pluginLock_; }

    // [any-thread] The link is ending: the service threads stop at their next request.
    bool stopping() const { return stop_.load(); }
    // [main-thread]
    void requestStop() { stop_ = true; }
    // [main-thread] effClose is under way: the editor's timers no longer call the plug-in.
    bool closing() const { return closing_; }
    void setClosing() { closing_ = true; }
    // [main-thread] The plug-in's editor rectangle (effEditGetRect, effEditOpen).
    vst::ERect& editorRect() { return editorRect_; }

    // [main-thread] Publishes in the block, for the engine's watch of hangs,
    // that the main thread runs opcode in the plug-in from construction to
    // destruction, and since when (MainThreadCall*). A mark made while
    // another one stands (a call inside a call) changes nothing.
    class MainThreadCall {
    public:
        MainThreadCall(const LinkContext& link, vst::int32 opcode);
        ~MainThreadCall();
        MainThreadCall(const MainThreadCall&) = delete;
        MainThreadCall& operator=(const MainThreadCall&) = delete;

    private:
        kx::PluginBlockView block_;
        bool marked_ = false;
    };

private:
    HostedPlugin* const owner_;
    const std::string linkName_;
    kx::TarrowLink& link_;
    vst::AEffect* effect_ = nullptr;
    std::recursive_mutex pluginLock_;
    std::atomic<bool> stop_{false};
    bool closing_ = false;
    vst::ERect editorRect_{0, 0, 0, 0};
};
