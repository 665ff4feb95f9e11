// The link's call frames on the engine's side: the dispatcher caller and the
// parameter caller, the lock that keeps one forwarded call at a time on the
// block's payload slots, and the calls of the host that travel through them
// with no rule of their own (names, properties, MIDI programs...).
//
// Every forwarded call holds the dispatch lock from writing its payload slots
// to reading its results, so that two host threads never mix their payloads.
// Once the link is broken (the tarrow is gone) every forwarded call answers
// 0, false or an empty text at once: the frames refuse to send, and the
// results are not read from the block any more.
//
// The callers are made again for each link (EffectLink::makeCallers); the
// block, the link and the call ring are the EffectLink's.
#pragma once

#include "CallFrames.h"
#include "CallRing.h"
#include "LinkDoor.h"
#include "LinkHandshake.h"
#include "PluginBlock.h"
#include "VstAbi.h"

#include <memory>
#include <mutex>

class ForwardedCalls {
public:
    ForwardedCalls(const kx::PluginBlockView& block, kx::EngineLink& link, kx::CallRing& calls, LinkDoor& door);

    // [main-thread] (the constructor), [TarrowRestartThread] (a restart) The
    // callers of the link that link holds now; a dispatcher call that hangs
    // is handled by hangWatch.
    // routes: where the callbacks the plug-in makes inside the calls are served.
    void makeCallers(kx::HangWatch* hangWatch, const kx::CallbackRoutes& routes);
    // [main-thread], [TarrowRestartThread] Gives the callers up (a link that
    // failed or ended).
    void releaseCallers();
    // [any-thread]
    kx::DispatcherCaller* dispatcher() const { return dispatcherCall_.get(); }
    const std::unique_ptr<kx::DispatcherCaller>& dispatcherCaller() const { return dispatcherCall_; }
    std::recursive_mutex& dispatchLock() { return dispatchLock_; }
    // [any-thread] Whether a dispatcher call waits for the tarrow now.
    bool waiting() const { return dispatcherCall_ && dispatcherCall_->waiting(); }
    // [any-thread] The plug-in is loaded and the link not broken.
    bool linkUsable() const;

    // [main-thread] (the host's GUI thread) Sends an editor opcode alone to
    // the tarrow under the dispatch lock; whether the reply came.
    bool sendToTarrow(vst::int32 opcode, int timeoutMs);

    // The host's calls forwarded as they are. [any-thread]
    void forwardParameter(vst::int32 index, float value);
    // The parameter's value; 0 on a broken link.
    float parameterValue(vst::int32 index);
    void setProgramName(char* name);
    void getProgramName(char* name);
    void getParameterLabel(vst::int32 index, char* label);
    void getParameterDisplay(vst::int32 index, char* text);
    void getParameterName(vst::int32 index, char* text);
    bool getParameterProperties(vst::int32 index, vst::VstParameterProperties* p);
    bool getProgramNameIndexed(vst::int32 category, vst::int32 index, char* text);
    bool beginSetProgram();
    bool endSetProgram();
    vst::int32 beginLoadBank(vst::VstPatchChunkInfo* info);
    vst::int32 beginLoadProgram(vst::VstPatchChunkInfo* info);
    bool getInputProperties(vst::int32 index, vst::VstPinProperties* properties);
    bool getOutputProperties(vst::int32 index, vst::VstPinProperties* properties);
    bool setBypass(bool onOff);
    bool setPanLaw(vst::int32 type, float value);
    vst::int32 getNumMidiInputChannels();
    vst::int32 getNumMidiOutputChannels();
    vst::int32 getGetTailSize();
    bool getEffectName(char* name);
    bool getVendorString(char* text);
    bool getProductString(char* text);
    vst::int32 getVendorVersion();
    vst::int32 canDo(char* text);
    vst::VstPlugCategory getPlugCategory();
    vst::int32 getMidiProgramName(vst::int32 channel, vst::MidiProgramName* name);
    vst::int32 getCurrentMidiProgram(vst::int32 channel, vst::MidiProgramName* current);
    vst::int32 getMidiProgramCategory(vst::int32 channel, vst::MidiProgramCategory* category);
    bool getMidiKeyName(vst::int32 channel, vst::MidiKeyName* keyName);
    vst::int32 getNextShellPlugin(char* name);

private:
    // The EffectLink's block, link and call ring (the block changes with a restart).
    const kx::PluginBlockView& block_;
    kx::EngineLink& link_;
    kx::CallRing& calls_;
    LinkDoor& door_;
    std::recursive_mutex dispatchLock_;
    std::unique_ptr<kx::DispatcherCaller> dispatcherCall_;
    std::unique_ptr<kx::ParameterCaller> parameterCall_;
};
