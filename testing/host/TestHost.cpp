/*
 * Hosts one plug-in from a loaded library and answers its callbacks from a HostConfig, optionally
 * recording them. Every call into the plug-in runs inside a CallScope, which pushes a per-thread
 * context and times the call. The static callback finds its TestHost through the effect's resvd1
 * field, or during loading through a thread-local or the newest host. It tags each record with the
 * thread kind and the enclosing call of that host, and may refuse callbacks from other threads
 * that come outside any call. A worker thread, started on first use, runs tasks one at a time as
 * an audio thread.
 */
#include "TestHost.h"

#include "OpcodeNames.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace kxhost {

using namespace vst;

namespace {
// The host whose plug-in is being created on this thread: callbacks made from
// inside the entry point come before resvd1 points back at the host.
thread_local TestHost* tLoadingHost = nullptr;
// The last fallback in hostCallback, for callbacks that arrive while neither resvd1 nor this
// thread's loading host names a host; the destructor clears it only if it still names that host.
std::atomic<TestHost*> gNewestHost{nullptr};

// Copies at most capacity - 1 characters, terminates at capacity - 1, and ignores a null target.
void copyText(void* ptr, const std::string& text, size_t capacity) {
    if (!ptr) return;
    std::strncpy(static_cast<char*>(ptr), text.c_str(), capacity - 1);
    static_cast<char*>(ptr)[capacity - 1] = 0;
}

// The calls of hosts into plug-ins that this thread is inside, innermost first.
struct CallContext {
    const TestHost* host;
    const char* call;
    int32 opcode;  // the dispatcher's; -1 for the other calls
    // The enclosing call's context, restored when the inner scope ends.
    CallContext* outer;
};
thread_local CallContext* tCall = nullptr;
// Whether this thread has processed audio.
thread_local bool tAudioThread = false;

// A stable name for a dispatcher call, also for the opcodes without a name.
const char* dispatcherCallName(int32 opcode) {
    const char* name = vst::dispatcherOpcodeName(opcode);
    return name ? name : "dispatcher";
}
}  // namespace

const char* hostThreadName(HostThread thread) {
    switch (thread) {
        case HostThread::Gui: return "gui";
        case HostThread::Audio: return "audio";
        case HostThread::Other: break;
    }
    return "other";
}

// Opcodes with no name become dispatcher followed by their number, such as dispatcher:99.
std::string callName(int32 dispatcherOpcode) {
    if (const char* name = vst::dispatcherOpcodeName(dispatcherOpcode)) return name;
    return "dispatcher:" + std::to_string(dispatcherOpcode);
}

// One call of the host into the plug-in, for the life of the object: the
// calling thread is inside it, and its time is noted.
class TestHost::CallScope {
public:
    // Pushes the context onto this thread's stack for hostCallback to find; scopes end in reverse
    // order of creation, as their lifetimes on the stack ensure.
    CallScope(TestHost& host, const char* call, int32 opcode = -1)
        : host_(host), context_{&host, call, opcode, tCall}, start_(std::chrono::steady_clock::now()) {
        tCall = &context_;
    }
    ~CallScope() {
        tCall = context_.outer;
        // The context is popped even when times are not recorded.
        if (!host_.config_.recordCallbacks) return;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        host_.noteCallTime(context_.call, ms);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    TestHost& host_;
    CallContext context_;
    std::chrono::steady_clock::time_point start_;
};

TestHost::TestHost(HostConfig config) : config_(std::move(config)), guiThread_(std::this_thread::get_id()) {}

// Closes the plug-in before stopping the worker. compare_exchange clears the newest-host pointer
// only if it still names this host, so a newer host stays in place.
TestHost::~TestHost() {
    close();
    stopAudioThread();
    TestHost* self = this;
    gNewestHost.compare_exchange_strong(self, nullptr);
}

bool TestHost::load(const std::string& path, std::string* error) {
    // Any earlier plug-in is closed and its library released first.
    close();
    library_.reset(new MLLibrary(path));
    if (!library_->isLoaded()) {
        if (error) *error = "cannot load " + path + ": " + library_->loadError();
        library_.reset();
        return false;
    }
    void* entry = library_->getProcAddress("VSTPluginMain");
    if (!entry) entry = library_->getProcAddress("main");
    if (!entry) {
        if (error) *error = "no entry point VSTPluginMain or main in " + path;
        library_.reset();
        return false;
    }
    // Both fallbacks are set before the entry point runs, because a plug-in may call back from
    // inside it, before resvd1 can point here.
    gNewestHost = this;
    tLoadingHost = this;
    {
        CallScope scope(*this, "VSTPluginMain");
        effect_ = reinterpret_cast<VstPluginEntry>(entry)(&TestHost::hostCallback);
    }
    tLoadingHost = nullptr;
    // keepInvalidEffect accepts an effect with a bad magic; a null effect fails either way.
    if (!effect_ || (effect_->magic != kEffectMagic && !config_.keepInvalidEffect)) {
        if (error) *error = effect_ ? "the plug-in's AEffect has a bad magic" : "the entry point returned null";
        effect_ = nullptr;
        library_.reset();
        return false;
    }
    // A bridged plug-in's host callbacks come from the bridge's own thread,
    // which may already run: the field is published atomically.
    __atomic_store_n(&effect_->resvd1, reinterpret_cast<VstIntPtr>(this), __ATOMIC_RELEASE);
    // The frame counter that GetTime reports and that MIDI-out frames build on restarts at 0.
    position_ = 0;
    return true;
}

void TestHost::open() {
    dispatch(effOpen);
    // The sample rate goes as the float opt argument, and the block size goes as value.
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(config_.sampleRate));
    dispatch(effSetBlockSize, 0, config_.blockSize);
}

// resumed_ lets close suspend first; suspend sends the same pair in reverse order.
void TestHost::resume() {
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    resumed_ = true;
}

void TestHost::suspend() {
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    resumed_ = false;
}

void TestHost::close() {
    if (effect_) {
        if (resumed_) suspend();
        CallScope scope(*this, "effClose", effClose);
        // Called directly under its own scope. Clearing effect_ afterwards turns later calls into
        // no-ops that return defaults.
        effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
        effect_ = nullptr;
    }
    library_.reset();
}

VstIntPtr TestHost::dispatch(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt) {
    // With no plug-in, every dispatcher call returns 0 and nothing is timed.
    if (!effect_) return 0;
    CallScope scope(*this, dispatcherCallName(opcode), opcode);
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void TestHost::setParameter(int32 index, float value) {
    if (!effect_) return;
    CallScope scope(*this, "setParameter");
    effect_->setParameter(effect_, index, value);
}

float TestHost::getParameter(int32 index) {
    if (!effect_) return 0.0f;
    CallScope scope(*this, "getParameter");
    return effect_->getParameter(effect_, index);
}

void TestHost::process(ProcessCall call, void** inputs, void** outputs, int32 frames) {
    if (!effect_) return;
    // Marks the calling thread as an audio thread for the rest of its life, so its callbacks count
    // as Audio unless it is the GUI thread.
    tAudioThread = true;
    CallScope scope(*this, call == ProcessCall::Replacing      ? "processReplacing"
                           : call == ProcessCall::Accumulating ? "process"
                                                               : "processDoubleReplacing");
    switch (call) {
        case ProcessCall::Replacing:
            effect_->processReplacing(effect_, reinterpret_cast<float**>(inputs),
                                      reinterpret_cast<float**>(outputs), frames);
            break;
        case ProcessCall::Accumulating:
            effect_->process(effect_, reinterpret_cast<float**>(inputs),
                             reinterpret_cast<float**>(outputs), frames);
            break;
        case ProcessCall::DoubleReplacing:
            effect_->processDoubleReplacing(effect_, reinterpret_cast<double**>(inputs),
                                            reinterpret_cast<double**>(outputs), frames);
            break;
    }
    // Advanced after the call, so GetTime during a block reports the block's first frame.
    position_ += frames;
}

// Starts the worker on first use, and only one task may be pending at a time. The caller waits up
// to timeoutMs for the done count to reach its target, and true means this task finished.
bool TestHost::runOnAudioThread(const std::function<void()>& task, int timeoutMs) {
    std::unique_lock<std::mutex> lock(audioMutex_);
    if (!audioThread_.joinable()) {
        audioThread_ = std::thread([this] {
            tAudioThread = true;
            std::unique_lock<std::mutex> wait(audioMutex_);
            for (;;) {
                audioWake_.wait(wait, [this] { return audioStopping_ || audioTaskPending_; });
                // When woken with stopping set, the worker still runs a pending task before it
                // exits.
                if (!audioTaskPending_) return;
                std::function<void()> run = std::move(audioTask_);
                // The lock is released while the task runs, so callers can time out and
                // stopAudioThread can set its flag.
                wait.unlock();
                run();
                wait.lock();
                audioTaskPending_ = false;
                ++audioTasksDone_;
                audioWake_.notify_all();
            }
        });
    }
    if (audioTaskPending_) return false;  // an earlier task still runs
    audioTask_ = task;
    audioTaskPending_ = true;
    const unsigned long long target = audioTasksDone_ + 1;
    audioWake_.notify_all();
    return audioWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return audioTasksDone_ >= target; });
}

// Sets the flag under the lock so the worker's predicate sees it, then joins; a pending task is
// finished first.
void TestHost::stopAudioThread() {
    {
        std::lock_guard<std::mutex> lock(audioMutex_);
        audioStopping_ = true;
    }
    audioWake_.notify_all();
    if (audioThread_.joinable()) audioThread_.join();
}

void TestHost::noteCallTime(const char* call, double ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the longest time and the count for each call name, under the mutex because calls may
    // end on several threads.
    CallTime& t = callTimes_[call];
    t.call = call;
    if (ms > t.longestMs) t.longestMs = ms;
    ++t.count;
}

std::vector<CallTime> TestHost::callTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CallTime> times;
    for (const auto& t : callTimes_) times.push_back(t.second);
    return times;
}

VstIntPtr TestHost::sendMidi(const std::vector<MidiEventRecord>& events) {
    if (events.empty()) return 0;
    std::vector<VstMidiEvent> midi(events.size());
    // VstEvents declares a fixed events array, so the buffer is sized for the header plus one
    // pointer per event. midi and storage must live until the dispatch returns.
    std::vector<unsigned char> storage(sizeof(VstEvents) + events.size() * sizeof(VstEvent*));
    VstEvents* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = static_cast<int32>(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        VstMidiEvent& m = midi[i];
        m = VstMidiEvent{};
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        // deltaFrames is the event's offset within the coming block.
        m.deltaFrames = events[i].deltaFrames;
        for (int b = 0; b < 3; ++b) m.midiData[b] = static_cast<char>(events[i].data[b]);
        list->events[i] = reinterpret_cast<VstEvent*>(&m);
    }
    return dispatch(effProcessEvents, 0, 0, list);
}

std::vector<unsigned char> TestHost::getChunk(bool preset) {
    void* data = nullptr;
    // The data stays owned by the plug-in, so it is copied out at once. A size of zero or less, or
    // a null pointer, gives an empty vector.
    const VstIntPtr size = dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || !data) return {};
    const unsigned char* p = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(p, p + size);
}

VstIntPtr TestHost::setChunk(const std::vector<unsigned char>& data, bool preset) {
    // The plug-in gets a separate copy; empty data goes as a null pointer with size 0.
    std::vector<unsigned char> copy(data);
    return dispatch(effSetChunk, preset ? 1 : 0, static_cast<VstIntPtr>(copy.size()),
                    copy.empty() ? nullptr : copy.data());
}

PluginInfo TestHost::info() {
    PluginInfo info;
    if (!effect_) return info;
    char text[512];
    auto textOf = [&](int32 opcode, int32 index = 0) {
        // The buffer is zeroed before each call, so a plug-in that writes nothing yields an empty
        // string.
        std::memset(text, 0, sizeof(text));
        dispatch(opcode, index, 0, text);
        return std::string(text);
    };
    info.effectName = textOf(effGetEffectName);
    info.vendorString = textOf(effGetVendorString);
    info.productString = textOf(effGetProductString);
    info.vendorVersion = static_cast<int32>(dispatch(effGetVendorVersion));
    info.category = static_cast<int32>(dispatch(effGetPlugCategory));
    info.vstVersion = static_cast<int32>(dispatch(effGetVstVersion));
    info.uniqueID = effect_->uniqueID;
    info.version = effect_->version;
    info.flags = effect_->flags;
    info.numInputs = effect_->numInputs;
    info.numOutputs = effect_->numOutputs;
    info.numParams = effect_->numParams;
    info.numPrograms = effect_->numPrograms;
    info.initialDelay = effect_->initialDelay;
    for (int32 i = 0; i < effect_->numParams; ++i) {
        ParameterInfo p;
        p.name = textOf(effGetParamName, i);
        p.label = textOf(effGetParamLabel, i);
        p.display = textOf(effGetParamDisplay, i);
        p.value = getParameter(i);
        info.parameters.push_back(p);
    }
    for (int32 i = 0; i < effect_->numPrograms; ++i) {
        std::memset(text, 0, sizeof(text));
        // Names are read by index, so no program change is made to get them.
        dispatch(effGetProgramNameIndexed, i, -1, text);
        info.programNames.push_back(text);
    }
    return info;
}

std::vector<CallbackRecord> TestHost::callbacks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
}

void TestHost::clearCallbacks() {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.clear();
    midiOut_.clear();
}

std::vector<MidiEventRecord> TestHost::midiOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return midiOut_;
}

VstIntPtr VSTCALLBACK TestHost::hostCallback(AEffect* effect, int32 opcode, int32 index,
                                             VstIntPtr value, void* ptr, float opt) {
    // Lookup order is the effect's resvd1, then the host loading on this thread, then the newest
    // host. With no host found, only the version query gets a nonzero answer.
    TestHost* host = nullptr;
    if (effect) host = reinterpret_cast<TestHost*>(__atomic_load_n(&effect->resvd1, __ATOMIC_ACQUIRE));
    if (!host) host = tLoadingHost;
    if (!host) host = gNewestHost.load();
    if (!host) return opcode == audioMasterVersion ? kVstVersion : 0;

    CallbackRecord record;
    record.opcode = opcode;
    record.index = index;
    record.value = value;
    record.opt = opt;
    record.thread = std::this_thread::get_id();
    // The GUI thread is the one that constructed the host; any other thread that has called
    // process, and the worker, count as Audio.
    record.threadKind = record.thread == host->guiThread_ ? HostThread::Gui
                        : tAudioThread                    ? HostThread::Audio
                                                          : HostThread::Other;
    // The innermost call of this same host is taken, so a callback made during another host's call
    // is not marked as inside a call.
    for (const CallContext* c = tCall; c; c = c->outer) {
        if (c->host != host) continue;
        record.inCall = true;
        record.call = c->opcode >= 0 ? callName(c->opcode) : std::string(c->call);
        break;
    }
    const HostConfig& config = host->config_;
    // With guiAffine, a callback is refused when it comes from a non-GUI thread, outside any call
    // of this host, with an opcode not listed in anyThreadOpcodes. A refused callback is never
    // passed to answer, and only a canDo string is recorded for it.
    record.refused = config.guiAffine && record.threadKind != HostThread::Gui && !record.inCall &&
                     config.anyThreadOpcodes.count(opcode) == 0;
    if (record.refused) {
        if (opcode == audioMasterCanDo && ptr) record.text = static_cast<const char*>(ptr);
    } else {
        if (config.beforeAnswer) config.beforeAnswer(opcode);
        record.answer = host->answer(opcode, index, value, ptr, opt, &record.text);
    }
    // The record is added after answering, under the mutex, because callbacks may come from
    // several threads.
    if (!config.recordCallbacks) return record.answer;
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->callbacks_.push_back(record);
    return record.answer;
}

VstIntPtr TestHost::answer(int32 opcode, int32 index, VstIntPtr value, void* ptr, float /*opt*/,
                           std::string* text) {
    // Text is taken before the fixed answers are checked, so it is kept for overridden opcodes
    // too.
    if (opcode == audioMasterCanDo && ptr) *text = static_cast<const char*>(ptr);
    if (opcode == audioMasterSetTime && ptr) {
        const VstTimeInfo* time = static_cast<const VstTimeInfo*>(ptr);
        char line[64];
        std::snprintf(line, sizeof(line), "%.0f %g", time->samplePos, time->tempo);
        *text = line;
    }
    const auto fixed = config_.answers.find(opcode);
    // A fixed answer from the config overrides every built-in answer below.
    if (fixed != config_.answers.end()) return fixed->second;

    switch (opcode) {
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterPinConnected: {
            const int32 pins = effect_ ? (value ? effect_->numOutputs : effect_->numInputs) : 0;
            // Answers 0 for a connected pin and 1 otherwise; a nonzero value asks about outputs.
            // With 2 inputs, index 1 gives 0 and index 2 gives 1.
            return index < pins ? 0 : 1;
        }
        case audioMasterGetTime: {
            if (!config_.provideTimeInfo) return 0;
            // The returned pointer is to a member, which the next GetTime call overwrites.
            VstTimeInfo& t = timeInfo_;
            t = VstTimeInfo{};
            t.samplePos = static_cast<double>(position_.load());
            t.sampleRate = config_.sampleRate;
            t.tempo = config_.tempo;
            // Quarter notes elapsed: at 44100 Hz and tempo 120, sample 44100 is ppq 2.
            t.ppqPos = t.samplePos / config_.sampleRate * config_.tempo / 60.0;
            t.timeSigNumerator = config_.timeSigNumerator;
            t.timeSigDenominator = config_.timeSigDenominator;
            t.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid;
            return reinterpret_cast<VstIntPtr>(&t);
        }
        case audioMasterProcessEvents: {
            const VstEvents* events = static_cast<const VstEvents*>(ptr);
            if (!events) return 0;
            // midiOut_ shares the mutex with the readers of recorded output.
            std::lock_guard<std::mutex> lock(mutex_);
            for (int32 i = 0; i < events->numEvents; ++i) {
                const VstEvent* e = events->events[i];
                if (!e || e->type != kVstMidiType) continue;
                const VstMidiEvent* m = reinterpret_cast<const VstMidiEvent*>(e);
                MidiEventRecord r;
                r.deltaFrames = m->deltaFrames;
                // Frames are absolute, from the host's running position plus the event's offset.
                r.frame = position_ + m->deltaFrames;
                for (int b = 0; b < 3; ++b) r.data[b] = static_cast<unsigned char>(m->midiData[b]);
                midiOut_.push_back(r);
            }
            return 1;
        }
        case audioMasterTempoAt:
            // The tempo times 10000, so tempo 120 answers 1200000.
            return static_cast<VstIntPtr>(config_.tempo * 10000);
        case audioMasterGetNumAutomatableParameters:
            return effect_ ? effect_->numParams : 0;
        case audioMasterIOChanged:
        case audioMasterNeedIdle:
        case audioMasterSizeWindow:
        case audioMasterUpdateDisplay:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
        case audioMasterWillReplaceOrAccumulate:
            return 1;
        case audioMasterGetSampleRate:
            return static_cast<VstIntPtr>(config_.sampleRate);
        case audioMasterGetBlockSize:
            return config_.blockSize;
        case audioMasterGetCurrentProcessLevel:
            return config_.processLevel;
        case audioMasterGetAutomationState:
            return 1;  // off
        case audioMasterGetVendorString:
            copyText(ptr, config_.vendorString, kVstMaxVendorStrLen);
            return 1;
        case audioMasterGetProductString:
            copyText(ptr, config_.productString, kVstMaxProductStrLen);
            return 1;
        case audioMasterGetVendorVersion:
            return config_.vendorVersion;
        case audioMasterCanDo: {
            if (!ptr) return 0;
            const auto it = config_.canDo.find(static_cast<const char*>(ptr));
            return it == config_.canDo.end() ? 0 : it->second;
        }
        case audioMasterGetLanguage:
            return config_.language;
        default:
            return 0;
    }
}

}  // namespace kxhost
