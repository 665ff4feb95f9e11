// The engine's side of the bridged editor: what the editor object and its
// windows (engine/gui/) are given of the effect (EditorEffect), the editor
// opcodes that need more than forwarding (the rectangle, the idle), whether
// the host has the editor open, and the editor that opens again after a
// restart.
#pragma once

#include "EditorEffect.h"
#include "EffectLink.h"
#include "ForwardedCalls.h"
#include "HostCallbacks.h"

#include "AudioEffectX.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class MyEditor;

class EditorSide : public engine_gui::EditorEffect {
public:
    EditorSide(vst::AudioEffectX& effect, EffectLink& link, ForwardedCalls& frames, HostCallbacks& host);

    // EditorEffect: the editor object's calls.
    std::string linkName() const override { return effectLink_.linkName(); }
    kx::PluginBlockView block() const override { return effectLink_.block(); }
    bool sendToTarrow(vst::int32 opcode, int timeoutMs) override { return frames_.sendToTarrow(opcode, timeoutMs); }
    void drainAutomationQueue() override { host_.drainAutomationQueue(); }
    bool sizeWindow(vst::int32 width, vst::int32 height) override { return effect_.sizeWindow(width, height); }

    // [main-thread] The integrated mode's editor object, or null.
    MyEditor* myEditor() const;
    // [main-thread] effEditGetRect in the integrated (or separated) mode:
    // *ptr receives the rectangle.
    vst::VstIntPtr getRect(void* ptr, bool integrated);
    // [main-thread] effEditIdle: the editor open before a restart opens
    // again, a pending display update reaches the host, the automation and
    // the editor object's requests are delivered.
    void idle(bool integrated);

    // [any-thread] effEditOpen and effEditClose as the host sent them, also
    // while a restart replaces the link: an editor closed meanwhile is not
    // opened again.
    void hostOpened() { hostEditorOpen_ = true; }
    void hostClosed();
    bool hostEditorOpen() const { return hostEditorOpen_.load(); }
    // [TarrowRestartThread] The editor opens again at the host's next effEditIdle.
    void reopenAtNextIdle() { reopenEditor_ = true; }

private:
    // [main-thread] effEditIdle: an editor open before a restart opens again.
    void reopenEditorAfterRestart();
    bool throttlesDisplayUpdates() const { return host_.throttlesDisplayUpdates(); }
    bool updateDisplay() { return effect_.updateDisplay(); }

    vst::AudioEffectX& effect_;
    EffectLink& effectLink_;
    ForwardedCalls& frames_;
    HostCallbacks& host_;
    // The EffectLink's block (it changes with a restart), the call frames'
    // lock and dispatcher.
    const kx::PluginBlockView& block_;
    std::recursive_mutex& dispatchLock_;
    const std::unique_ptr<kx::DispatcherCaller>& dispatcherCall_;
    // The engine's editor rectangle (effEditGetRect); the last display update (ms).
    vst::ERect editorRect_{0, 0, 600, 800};
    std::atomic<std::int64_t> lastDisplayUpdateMs_{0};
    // Whether the host has the editor open; an editor to open again at the next effEditIdle.
    std::atomic<bool> hostEditorOpen_{false};
    std::atomic<bool> reopenEditor_{false};
};
