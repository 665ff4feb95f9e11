// The link of one bridged effect and its threads: the bundle's files, the
// link's named objects (shared block, semaphores), the tarrow process it
// launched or joined, the host-callback thread, the heartbeat's watchdog, the
// hang watch, the call ring and the log lines of a broken link.
//
// A link is made by the BridgedEffect's constructor (and again by a restart):
// newName, createObjects, loadSettings, makeCallers, startTarrow. The host
// callbacks the tarrow forwards are served by the HostCallbacks given to the
// constructor, on the host-callback thread this link runs.
#pragma once

#include "CallFrames.h"
#include "CallRing.h"
#include "ForwardedCalls.h"
#include "HostCallbackThread.h"
#include "LateBlockLog.h"
#include "LinkHandshake.h"
#include "PluginBlock.h"
#include "SettingsFile.h"
#include "TarrowGroupWatch.h"
#include "TarrowWatchdogThread.h"
#include "VstAbi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class EffectLink : public TarrowWatchdogThread::Effect, public tarrow_group_watch::Link {
public:
    // effect: the AEffect the host holds (its magic goes to 0 when the
    // tarrow is lost during the start-up); frames: the link's call frames;
    // callbackServer: who serves the forwarded host callbacks.
    // callbackServer serves the plug-in's host callbacks made outside any
    // call (on the host-callback thread), routedServer those made inside one.
    EffectLink(vst::AEffect& effect, ForwardedCalls& frames, HostCallbackThread::Effect& callbackServer,
               kx::RoutedCallbackServer& routedServer);
    ~EffectLink() override;
    EffectLink(const EffectLink&) = delete;
    EffectLink& operator=(const EffectLink&) = delete;

    // --- Making the link: [main-thread] (the constructor), [TarrowRestartThread] (a restart).
    // Finds the bundle's files beside the engine library.
    void locateBundle();
    // The plug-in file the tarrow loads; note: why a recorded source is passed over.
    std::string pluginToLoad(std::string* note) const;
    // A link name no objects exist for yet, from the process and object.
    std::string newName(std::uint32_t processId, const void* object) const;
    // Creates the link's named objects; false when the shared block could not be made.
    bool createObjects(const std::string& name, const kx::EngineLinkInfo& info);
    // Loads the bundle's settings into the block.
    void loadSettings();
    // The callers and the host-callback thread of the link held now.
    void makeCallers();
    // Joins the running tarrow of the link's share group, else launches one,
    // starts the heartbeat, and waits for the tarrow to attach and start the
    // plug-in. joined: whether it joined a running tarrow.
    kx::StartOutcome startTarrow(bool* joined);
    // The bridged plug-in's own uniqueID as its tarrow published it, given to the callers.
    void takePluginUniqueId();
    // Stops the host-callback and watchdog threads (joined without limit).
    void stopThreads();
    // A start-up that failed gives up its threads and named objects at once.
    void releaseFailedLink();
    // A restart gives up the ended link: a tarrow of it that still runs is
    // ended, the callers and the named objects go, the call ring starts again.
    void releaseEndedLink();

    // --- Ending. [main-thread] (effClose, the destructor)
    // effClose: the plug-in is closed in the tarrow; a tarrow that hangs in
    // it is ended (unless shared).
    void closePlugin();
    // The effect's destruction: the end request, and the tarrow ended by
    // force when it will not end by itself; the link's end is logged.
    void end();
    // [any-thread] The host has closed the effect: forwarded host callbacks
    // are answered without calling the host from now on.
    void startClosing() { closing_.store(true); }
    bool closing() const { return closing_.load(); }
    // [any-thread] Whether the host-callback thread is inside a request now.
    bool servingHostCallback() const;

    // --- The link's state. [any-thread]
    kx::PluginBlockView block() const override { return block_; }
    // The block itself, for the parts that keep reading it across a restart.
    const kx::PluginBlockView& blockView() const { return block_; }
    kx::EngineLink& link() override { return link_; }
    kx::CallRing& calls() override { return calls_; }
    kx::LateBlockLog& lateBlocks() { return lateBlocks_; }
    const std::string& linkName() const { return link_.linkName(); }
    const std::string& pluginPath() const { return pluginPath_; }
    const kx::EngineSettings& settings() const { return settings_; }
    const vst::int32& pluginUniqueId() const { return pluginUniqueId_; }

    // [any-thread] (the watchdog, the group watch, a restart, a hang ended)
    // The heartbeat is lost (or the shared tarrow is gone): the link is
    // broken for that reason (a string literal), and whoever waits for the
    // tarrow (a call, the start-up) is woken.
    void tarrowLost(const char* reason) override;
    // A plug-in that does not answer (HANG_TIMEOUT). Never on an audio thread.
    // [any-thread] Asks the user whether to end it ("Kestrix" question box);
    // true for Yes.
    bool askToEndHung(vst::int32 opcode, int seconds);
    // [any-thread] Ends it: the process this engine launched is ended by
    // force, the link broken (its calls return at once, its audio is
    // bypassed) and "link broken: not responding in <opcode> for <seconds> s"
    // logged with the last calls. Once per link.
    void endHung(vst::int32 opcode, int seconds);
    // [TarrowWatchdogThread] With HANG_TIMEOUT set: ends a plug-in whose
    // tarrow reports its main thread in the plug-in for that long (in its
    // idle, or in a call the engine no longer waits for) while no call of
    // the engine waits for it. True when it did.
    bool endIfStuck() override;
    // Writes the break and the last calls to the user's log, once, when the
    // link has broken. Not on an audio thread. [any-thread]
    void reportBrokenLink() override;
    // Writes the late audio blocks' episodes recorded since the last time to
    // the user's log. Not on an audio thread. [any-thread]
    void reportLateBlocks() override;
    // [TarrowRestartThread] Whether the tarrow's process runs (a system call).
    bool tarrowRuns() const;

private:
    // The dispatcher frame's hang watch: asks and ends through this link.
    struct HangAnswers;

    vst::AEffect& effect_;
    ForwardedCalls& frames_;
    HostCallbackThread::Effect& callbackServer_;
    kx::RoutedCallbackServer& routedServer_;
    std::string bundleFolder_, pluginPath_, settingsPath_, tarrowPath_;
    kx::CallRing calls_;
    kx::LateBlockLog lateBlocks_;
    kx::EngineLink link_;
    kx::PluginBlockView block_;
    kx::EngineSettings settings_;
    std::unique_ptr<HostCallbackThread> hostCallbackThread_;
    std::unique_ptr<TarrowWatchdogThread> watchdog_;
    std::unique_ptr<kx::HangWatch> hangWatch_;
    std::atomic<bool> hangEnded_{false};
    std::atomic<bool> crashed_{false};
    std::atomic<bool> closing_{false};
    bool killed_ = false;
    // The bridged plug-in's own uniqueID as its tarrow published it; the
    // plug-in special cases go by it whatever ID the host is shown.
    vst::int32 pluginUniqueId_ = 0;
};
