// The host's side of the link: its answers and capabilities kept in the block
// for the tarrow (fillHostInformation), the service of the host callbacks the
// tarrow forwards (serveRoutedCallback on the host's thread that waits for
// the call the plug-in made it in, serveHostCallback on the link's
// host-callback thread for the plug-in's own threads), the
// audioMasterSetTime held for the audio path, and the automation the
// plug-in queued for the host.
#pragma once

#include "EffectLink.h"
#include "HostCallbackThread.h"
#include "LinkDoor.h"

#include "AudioEffectX.h"
#include "CallRoutes.h"

#include <atomic>
#include <memory>

class MyEditor;

class HostCallbacks : public HostCallbackThread::Effect, public kx::RoutedCallbackServer {
public:
    // What the host side needs of the effect beyond the host's calls: its
    // AEffect kept equal to the block's mirror (BridgedEffect).
    class EffectFields {
    public:
        virtual ~EffectFields() = default;
        // Keeps the AEffect equal to the block's mirror; with tellIoChange, a
        // pending audioMasterIOChanged of the plug-in reaches the host.
        virtual void refreshEffectFields(bool tellIoChange = true) = 0;
        // The plug-in's channel counts reach the AEffect and the host is
        // told; true when the host took them.
        virtual bool tellHostOfIoChange() = 0;
    };

    HostCallbacks(vst::AudioEffectX& effect, EffectFields& fields, EffectLink& link, LinkDoor& door);
    ~HostCallbacks() override;
    HostCallbacks(const HostCallbacks&) = delete;
    HostCallbacks& operator=(const HostCallbacks&) = delete;

    // [main-thread] (the constructor), [TarrowRestartThread] (a restart) The
    // host's answers and capabilities for the tarrow, written into the block.
    void fillHostInformation();
    // [any-thread] Host-name rule: display updates from effEditIdle at most every 100 ms.
    bool throttlesDisplayUpdates() const;
    // [HostCallbackThread] Serves the forwarded host callback whose opcode is
    // in the block, made outside any call of the host.
    void serveHostCallback() override;
    // [any-thread] Serves a callback made inside a call of the host, on the
    // host's thread that waits for that call (on the audio thread for
    // kRouteAudio: nothing that waits).
    void serveRoutedCallback(kx::CallRoute route) override;
    // [audio-thread] Passes on the automation the plug-in queued in its audio
    // processing, without waiting for anything (what finds a lock taken
    // stays queued for the next block).
    void passAutomationFromAudio();
    // [main-thread] The host called effEditIdle: automation from the
    // plug-in's own threads waits for the next one while idles come.
    void noteEditIdle();
    // [main-thread] Whether automation waits for an idle (and no longer does).
    bool takeAutomationForIdle();
    // [audio-thread] Passes a held audioMasterSetTime to the host.
    void replayPendingSetTime();
    // [any-thread] Delivers the automation the tarrow queued to the host.
    void drainAutomationQueue();

    // What the host-callback thread reads of the link. [HostCallbackThread]
    kx::EngineLink& link() override { return effectLink_.link(); }
    kx::CallRing& calls() override { return effectLink_.calls(); }
    kx::PluginBlockView block() const override { return effectLink_.block(); }
    void reportBrokenLink() override { effectLink_.reportBrokenLink(); }
    bool closing() const override { return effectLink_.closing(); }

private:
    struct HostState;

    // The host's calls, made through the effect.
    vst::VstIntPtr callHost(vst::int32 opcode, vst::int32 index = 0, vst::VstIntPtr value = 0, void* ptr = nullptr,
                            float opt = 0.0f) {
        return effect_.callHost(opcode, index, value, ptr, opt);
    }
    vst::int32 getCurrentUniqueId() { return effect_.getCurrentUniqueId(); }
    void masterIdle() { effect_.masterIdle(); }
    vst::VstTimeInfo* getTimeInfo(vst::int32 filter) { return effect_.getTimeInfo(filter); }
    bool needIdle() { return effect_.needIdle(); }
    bool getHostVendorString(char* text) { return effect_.getHostVendorString(text); }
    bool getHostProductString(char* text) { return effect_.getHostProductString(text); }
    vst::int32 getHostVendorVersion() { return effect_.getHostVendorVersion(); }
    vst::int32 canHostDo(char* text) { return effect_.canHostDo(text); }
    vst::int32 getCurrentProcessLevel() { return effect_.getCurrentProcessLevel(); }
    bool updateDisplay() { return effect_.updateDisplay(); }
    bool beginEdit(vst::int32 index) { return effect_.beginEdit(index); }
    bool endEdit(vst::int32 index) { return effect_.endEdit(index); }
    void refreshEffectFields() { fields_.refreshEffectFields(); }
    bool tellHostOfIoChange() { return fields_.tellHostOfIoChange(); }
    // The integrated mode's editor object, or null.
    MyEditor* myEditor() const;
    void serveCallback(kx::CallRoute servedIn);
    // Takes the queued automation out and tells the host (under the drain
    // lock); false when the queue's lock was not free within lockWaitMs.
    bool passQueuedAutomation(int lockWaitMs);

    vst::AudioEffectX& effect_;
    EffectFields& fields_;
    EffectLink& effectLink_;
    LinkDoor& door_;
    // The EffectLink's block and link (the block changes with a restart).
    const kx::PluginBlockView& block_;
    kx::EngineLink& link_;
    std::unique_ptr<HostState> hostState_;
    // When the host last called effEditIdle (mlMonotonicMs, -1: never), and
    // whether automation from the plug-in's own threads waits for the next
    // one: a host that idles its editor hears of it on its GUI thread.
    std::atomic<std::int64_t> lastEditIdleMs_{-1};
    std::atomic<bool> automationForIdle_{false};
};
