// The audioMaster callback the tarrow hands to a bridged plug-in: the link's
// host-callback service answers what the plug-in asks its host.
#pragma once

#include "CallRoutes.h"
#include "VstAbi.h"

#include <memory>
#include <mutex>

class AudioService;
class LinkContext;

class HostCallbackService {
public:
    HostCallbackService(LinkContext& link, AudioService& audio);
    ~HostCallbackService();
    HostCallbackService(const HostCallbackService&) = delete;
    HostCallbackService& operator=(const HostCallbackService&) = delete;

    // [main-thread] At attach: the link's default time information until the
    // host sends its own (44100 Hz, 120 BPM, 4/4), and the service's state.
    void attach();

    // [any-thread] Answers from the link's block (the load-time answer before
    // attach); forwards what only the host
    // can answer (automation state, offline passes, unknown capabilities,
    // window size, set-time) and queues automation for the engine's drain.
    vst::VstIntPtr answer(vst::AEffect* effect, vst::int32 opcode, vst::int32 index, vst::VstIntPtr value,
                          void* ptr, float opt);
    // [any-thread] What a plug-in whose link is not known yet (its entry
    // point runs) is answered: audioMasterVersion 2400, audioMasterCanDo 1,
    // anything else 0.
    static vst::VstIntPtr loadTimeAnswer(vst::int32 opcode);

    // [any-thread] Whether the plug-in asked the host about "supportShell" (or
    // a beginning of it).
    bool supportsShell() const;

    // [main-thread] Before attach: who runs the calls the host makes inside
    // a callback, on the plug-in thread that waits for its answer.
    void setNestedCalls(kx::NestedCallRunner* runner) { nestedCalls_ = runner; }

    struct State;

private:
    // The call of the engine the calling thread serves for this link, whose
    // waiting thread serves the callback; kRouteNone (the engine's
    // host-callback thread) for any other thread, and for the audio block
    // nobody waits for.
    kx::CallRoute route() const;
    vst::VstIntPtr notifyInCall(vst::int32 opcode);
    bool forwardWithArguments(vst::int32 opcode, vst::int32 index, std::int64_t value, float opt);
    template <typename Fill>
    std::int32_t forwardQueued(vst::int32 opcode, int timeoutMs, Fill fill);
    bool queueAutomation(vst::int32 opcode, vst::int32 index, float value);
    vst::VstIntPtr automate(vst::int32 opcode, vst::int32 index, float value);
    vst::VstIntPtr canDo(const char* s);
    vst::VstTimeInfo* linkTimeInfo();
    vst::int32 linkProcessLevel();

    LinkContext& link_;
    AudioService& audio_;
    // Held around every use of the host-callback frame (see TarrowHostCallback.cpp);
    // recursive for the callbacks of nested calls on the same thread.
    std::recursive_timed_mutex lock_;
    kx::NestedCallRunner* nestedCalls_ = nullptr;
    std::unique_ptr<State> state_;
};
