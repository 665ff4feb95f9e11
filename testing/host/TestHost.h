// A small VST 2.x host for tests and the demo: loads a plug-in library,
// answers its host callbacks like a real host (with configurable answers),
// records every callback, and drives dispatcher calls, audio, MIDI and chunks.
#pragma once

#include "MLLibrary.h"
#include "VstAbi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kxhost {

using vst::AEffect;
using vst::int32;
using vst::VstIntPtr;

struct HostConfig {
    std::string productString = "Kestrix Test Host";
    std::string vendorString = "Kestrix";
    int32 vendorVersion = 1000;
    double sampleRate = 44100.0;
    int32 blockSize = 512;
    int32 processLevel = vst::kVstProcessLevelRealtime;
    int32 language = 1;
    // audioMasterGetTime answers null when false.
    bool provideTimeInfo = true;
    double tempo = 120.0;
    int32 timeSigNumerator = 4;
    int32 timeSigDenominator = 4;
    // audioMasterCanDo answers; strings not listed answer 0.
    std::map<std::string, int32> canDo = {
        {"sendVstEvents", 1},   {"sendVstMidiEvent", 1}, {"sendVstTimeInfo", 1},
        {"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1}, {"sizeWindow", 1},
        {"supplyIdle", 1},
    };
    // Fixed answers by opcode, overriding the built-in ones.
    std::map<int32, VstIntPtr> answers;
    // Keep an AEffect whose magic is not 'VstP' (a refused load) so that a test
    // can look at it and close it; a real host would drop it.
    bool keepInvalidEffect = false;
    // Called with each callback's opcode before it is answered, on the
    // calling thread (a test can hold an answer back with it).
    std::function<void(int32 opcode)> beforeAnswer;
    // False: callbacks are answered but not recorded (benchmarks that run
    // millions of blocks, where the record would grow without bound).
    bool recordCallbacks = true;
    // A host whose GUI objects belong to its GUI thread, as many hosts' do: a
    // callback is served only on the GUI thread or on a thread that is inside
    // one of this host's calls into the plug-in (a plug-in calls back on the
    // thread it was called on). Any other callback is refused: answered 0
    // without any effect, and recorded with refused set. The opcodes in
    // anyThreadOpcodes are served from every thread.
    bool guiAffine = false;
    std::set<int32> anyThreadOpcodes;
};

// The threads of a host, as a callback's record names them.
enum class HostThread {
    Gui,    // the thread that created the TestHost (it loads and opens the plug-in)
    Audio,  // a thread that has called process*, or the host's own audio thread
    Other,  // any other (a plug-in's own thread, a bridge's thread)
};
const char* hostThreadName(HostThread thread);  // "gui", "audio", "other"

struct CallbackRecord {
    int32 opcode = 0;
    int32 index = 0;
    VstIntPtr value = 0;
    float opt = 0;
    // The string argument of audioMasterCanDo; "<samplePos> <tempo>" of the
    // record of audioMasterSetTime.
    std::string text;
    VstIntPtr answer = 0;
    std::thread::id thread;
    HostThread threadKind = HostThread::Other;
    // Whether the calling thread was inside a call of this host into the
    // plug-in, and the innermost such call: "effOpen", "setParameter",
    // "processReplacing" ... (callName), "VSTPluginMain" for the entry point;
    // "-" outside any call.
    bool inCall = false;
    std::string call = "-";
    // A gui-affine host (HostConfig::guiAffine) refused the callback.
    bool refused = false;
};

// The longest time one kind of call into the plug-in took.
struct CallTime {
    std::string call;
    double longestMs = 0;
    int count = 0;
};

// The name of a call into the plug-in as callback records give it: the
// dispatcher opcode's name ("effEditOpen"), "dispatcher:<opcode>" for the
// opcodes without one here.
std::string callName(int32 dispatcherOpcode);

struct MidiEventRecord {
    int64_t frame = 0;  // absolute position: block start + deltaFrames
    int32 deltaFrames = 0;
    unsigned char data[3] = {0, 0, 0};
};

struct ParameterInfo {
    std::string name, label, display;
    float value = 0;
};

struct PluginInfo {
    std::string effectName, vendorString, productString;
    int32 vendorVersion = 0, uniqueID = 0, version = 0, flags = 0;
    int32 numInputs = 0, numOutputs = 0, numParams = 0, numPrograms = 0, initialDelay = 0;
    int32 category = 0, vstVersion = 0;
    std::vector<ParameterInfo> parameters;
    std::vector<std::string> programNames;
};

enum class ProcessCall { Replacing, Accumulating, DoubleReplacing };

class TestHost {
public:
    explicit TestHost(HostConfig config = HostConfig());
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Loads the library and calls "VSTPluginMain", else "main". On failure
    // returns false with a reason in *error.
    bool load(const std::string& path, std::string* error);
    // effOpen, sample rate and block size from the configuration.
    void open();
    // effMainsChanged(1) and effStartProcess / effStopProcess and effMainsChanged(0).
    void resume();
    void suspend();
    // effClose and unloading; also done by the destructor.
    void close();

    AEffect* effect() const { return effect_; }
    HostConfig& config() { return config_; }

    VstIntPtr dispatch(int32 opcode, int32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    void setParameter(int32 index, float value);
    float getParameter(int32 index);

    // One block through the chosen call. For Accumulating the outputs are
    // added to, as the deprecated call does. The calling thread counts as an
    // audio thread (HostThread::Audio) from then on.
    void process(ProcessCall call, void** inputs, void** outputs, int32 frames);

    // [main-thread] Runs task on the host's own audio thread (started at the first use,
    // kept for the host's life) and waits up to timeoutMs for it to end.
    // False when it did not end in time: it then goes on there, and the
    // host's end waits for it.
    bool runOnAudioThread(const std::function<void()>& task, int timeoutMs);
    // effProcessEvents with MIDI events (3 data bytes each, delta frames in the block).
    VstIntPtr sendMidi(const std::vector<MidiEventRecord>& events);

    // effGetChunk; the bytes are copied out of the plug-in.
    std::vector<unsigned char> getChunk(bool preset);
    VstIntPtr setChunk(const std::vector<unsigned char>& data, bool preset);

    PluginInfo info();

    // [any-thread]
    std::vector<CallbackRecord> callbacks() const;
    void clearCallbacks();
    // [any-thread] How long each kind of call into the plug-in took at the longest, by
    // call name (see CallbackRecord::call); only while callbacks are recorded.
    std::vector<CallTime> callTimes() const;
    // MIDI events the plug-in sent through audioMasterProcessEvents.
    std::vector<MidiEventRecord> midiOut() const;

    // Position of the next block, in frames; advanced by process().
    int64_t position() const { return position_; }

    // The host callback given to every plug-in this class loads.
    static VstIntPtr VSTCALLBACK hostCallback(AEffect* effect, int32 opcode, int32 index,
                                              VstIntPtr value, void* ptr, float opt);

private:
    class CallScope;
    void stopAudioThread();
    void noteCallTime(const char* call, double ms);
    VstIntPtr answer(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt,
                     std::string* text);

    HostConfig config_;
    std::unique_ptr<MLLibrary> library_;
    AEffect* effect_ = nullptr;
    bool resumed_ = false;
    std::atomic<int64_t> position_{0};
    vst::VstTimeInfo timeInfo_{};

    std::thread::id guiThread_;

    mutable std::mutex mutex_;
    std::vector<CallbackRecord> callbacks_;
    std::vector<MidiEventRecord> midiOut_;
    std::map<std::string, CallTime> callTimes_;

    // The host's own audio thread (runOnAudioThread).
    std::mutex audioMutex_;
    std::condition_variable audioWake_;
    std::thread audioThread_;
    std::function<void()> audioTask_;
    bool audioTaskPending_ = false;
    bool audioStopping_ = false;
    unsigned long long audioTasksDone_ = 0;
};

}  // namespace kxhost
