// The plug-in's state that travels in segments of its own: chunks (banks and
// presets) and speaker arrangements (see StateTransfers.cpp). A restart
// replays the last ones the host set (RESTART_AFTER_CRASH records them).
#pragma once

#include "EffectLink.h"
#include "ForwardedCalls.h"
#include "LinkDoor.h"
#include "LinkRestart.h"

#include "VstAbi.h"

#include <memory>
#include <string>

class StateTransfers {
public:
    StateTransfers(EffectLink& link, ForwardedCalls& frames, LinkRestart& restart, LinkDoor& door);
    ~StateTransfers();
    StateTransfers(const StateTransfers&) = delete;
    StateTransfers& operator=(const StateTransfers&) = delete;

    // The host's calls. [any-thread] Buffers handed to the host belong to
    // this object until the next call of the same kind.
    vst::int32 getChunk(void** data, bool isPreset);
    vst::int32 setChunk(void* data, vst::int32 byteSize, bool isPreset);
    bool setSpeakerArrangement(vst::VstSpeakerArrangement* input, vst::VstSpeakerArrangement* output);
    bool getSpeakerArrangement(vst::VstSpeakerArrangement** input, vst::VstSpeakerArrangement** output);
    // [main-thread] (the destructor), [TarrowRestartThread] (a restart) Frees
    // the chunk and arrangement buffers.
    void releaseTransfers();

private:
    struct ChunkState;

    const std::string& linkName() const { return effectLink_.linkName(); }

    EffectLink& effectLink_;
    LinkDoor& door_;
    // The EffectLink's block and the plug-in's own ID (both change with a
    // restart), the call frames' lock and dispatcher, the restart's record.
    const kx::PluginBlockView& block_;
    const vst::int32& pluginUniqueId_;
    std::recursive_mutex& dispatchLock_;
    const std::unique_ptr<kx::DispatcherCaller>& dispatcherCall_;
    LinkRestart& restart_;
    std::unique_ptr<ChunkState> chunks_;
};
