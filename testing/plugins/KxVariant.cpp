// kx_variant: a stereo effect that passes its input through (kx_passthrough),
// and builds of it with one trait changed, for the paths of plug-in loading:
//   KX_VARIANT_SHELL      reports the shell category (effGetPlugCategory 10)
//   KX_VARIANT_NO_ID      has unique ID 0
//   KX_VARIANT_BOOTSTRAP  also exports "KestrixBootstrap": must never be bridged
//   KX_VARIANT_MAIN_ONLY  exports its entry as "main" only, as old plug-ins do
//   KX_VARIANT_SLOW       halves its input, and sleeps in chosen blocks:
//                         KESTRIX_TEST_SLOW_BLOCKS="<first block>:<ms>[:<count>]"
//                         (block numbers from 0; count 0 means every block
//                         from the first on; ms -1 never returns); records
//                         "slow block <n>" as such a block starts and
//                         "slow block <n> done" as it ends
//   KX_VARIANT_FAULT      crashes (a segmentation fault), hangs forever, or
//                         takes <ms> milliseconds (as a modal dialog of the
//                         plug-in would) where
//                         KESTRIX_TEST_FAULT="<place>:crash|hang|wait<ms>" says, or the
//                         file "kx_fault.txt" in the current directory (the
//                         tarrow works in the plug-in's folder); places:
//                         load, open, dispatch (effGetProgram), param
//                         (getParameter), process, getchunk, close, and
//                         op<N>: any dispatcher call of opcode N as it comes
//                         in (recorded first: "fault in opcode <N>")
//   KX_VARIANT_FP_PROBE   outputs the product and the quotient of its two
//                         inputs, which show the thread's FTZ, DAZ and rounding
//   KX_VARIANT_CPU_PROBE  outputs the CPU its audio runs on (channel 0) and
//                         how many CPUs that thread may use (channel 1)
//   KX_VARIANT_HOSTILE    misbehaves towards the bridge on request, through
//                         a chunk (effSetChunk) that holds a command:
//                           "channels <n>"  reports n inputs and n outputs
//                                           without telling the host
//                           "pid <n>"       writes n as the tarrow's process id
//                                           into the link's shared block, as a
//                                           plug-in that corrupts memory could
//                           "hold midi-in"  takes the lock of the link's MIDI
//                                           in queue and keeps it, as a tarrow
//                                           stopped while it holds it would
//                           "release midi-in" lets it go again
//                           "break"         marks the link broken in the
//                                           shared block, the tarrow living on
//                           "size <w> <h>"  asks the host for an editor of
//                                           w x h (audioMasterSizeWindow), of
//                                           any size; it reports an editor
//                                           (that draws nothing) for that
//                         and records each MIDI event it receives:
//                         "event <status> <data1> <data2> <delta frames>"
//                         (so does KX_VARIANT_SLOW)
//   KX_VARIANT_THREADS    starts a thread of its own in effOpen and another
//                         when first resumed (effMainsChanged 1); each
//                         records "thread open|resume <thread id>" from itself
//                         and waits until effClose (or the plug-in's end)
#include "TestPluginBase.h"
#include "VstExport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef KX_VARIANT_CPU_PROBE
#include "MLThread.h"
#endif
#ifdef KX_VARIANT_THREADS
#include "MLProcess.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>
#endif
#ifdef KX_VARIANT_HOSTILE
#include "LinkNames.h"
#include "MLSemaphore.h"
#include "MLSharedMemory.h"
#include "PluginBlock.h"
#include "ProcessArgument.h"

#include <memory>
#endif

using namespace vst;

namespace {

#ifdef KX_VARIANT_FAULT
// Fails here when the environment asks for it.
const char* faultRequest() {
    static char request[64] = {0};
    static bool read = false;
    if (!read) {
        read = true;
        if (const char* env = std::getenv("KESTRIX_TEST_FAULT")) {
            std::snprintf(request, sizeof(request), "%s", env);
        } else if (std::FILE* f = std::fopen("kx_fault.txt", "r")) {
            if (!std::fgets(request, sizeof(request), f)) request[0] = 0;
            request[std::strcspn(request, "\r\n")] = 0;
            std::fclose(f);
        }
    }
    return request;
}

// Whether the fault request names this place.
bool faultAt(const char* place) {
    const char* request = faultRequest();
    const size_t n = std::strlen(place);
    return std::strncmp(request, place, n) == 0 && request[n] == ':';
}

// The fault is deliberate: no sanitizer report for it.
__attribute__((no_sanitize("undefined"))) void faultPoint(const char* place) {
    if (!faultAt(place)) return;
    const char* request = faultRequest();
    const size_t n = std::strlen(place);
    if (std::strcmp(request + n + 1, "crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (std::strncmp(request + n + 1, "wait", 4) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(request + n + 5)));
        return;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
#else
void faultPoint(const char*) {}
#endif

#ifdef KX_VARIANT_THREADS
// The plug-in's threads: each records its id once it runs, then waits for the stop.
class OwnThreads {
public:
    explicit OwnThreads(kxtest::PluginLog& log) : log_(log) {}
    ~OwnThreads() { stop(); }
    // [any-thread] when: the text of the record.
    void start(const char* when) {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back(new std::thread([this, when] {
            log_.record("thread %s %u", when, static_cast<unsigned>(mlCurrentThreadId()));
            std::unique_lock<std::mutex> wait(mutex_);
            stopped_.wait(wait, [this] { return stopping_; });
        }));
    }
    // [any-thread] Ends every thread and waits for it.
    void stop() {
        std::vector<std::unique_ptr<std::thread>> ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            ending.swap(threads_);
        }
        stopped_.notify_all();
        for (auto& t : ending) t->join();
    }

private:
    kxtest::PluginLog& log_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<std::thread>> threads_;
};
#endif

class KxVariant : public kxtest::TestPluginBase {
public:
    explicit KxVariant(audioMasterCallback audioMaster) : TestPluginBase(audioMaster, KX_VARIANT_NAME, 1, 1) {
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing();
        setVersion(1100);
#ifdef KX_VARIANT_NO_ID
        setUniqueID(0);
#else
        setUniqueID(fourCC('K', 'x', 'V', 'a'));
#endif
#ifdef KX_VARIANT_HOSTILE
        getAeffect()->flags |= effFlagsHasEditor;
#endif
    }
    void open() override {
        TestPluginBase::open();
        faultPoint("open");
#ifdef KX_VARIANT_THREADS
        threads_.start("open");
#endif
    }
    void close() override {
        faultPoint("close");
#ifdef KX_VARIANT_THREADS
        threads_.stop();
#endif
    }
#ifdef KX_VARIANT_THREADS
    void resume() override {
        if (resumed_) return;
        resumed_ = true;
        threads_.start("resume");
    }
#endif
#ifdef KX_VARIANT_FAULT
    VstIntPtr dispatcher(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt) override {
        char place[24];
        std::snprintf(place, sizeof(place), "op%d", static_cast<int>(opcode));
        if (faultAt(place)) {
            log_.record("fault in opcode %d", static_cast<int>(opcode));
            faultPoint(place);
        }
        return TestPluginBase::dispatcher(opcode, index, value, ptr, opt);
    }
#endif
    int32 getProgram() override {
        faultPoint("dispatch");
        return AudioEffectX::getProgram();
    }
    float getParameter(int32) override {
        faultPoint("param");
        return 0.5f;
    }
    int32 getChunk(void** data, bool) override {
        faultPoint("getchunk");
        static char chunk[16] = "variant";
        *data = chunk;
        return sizeof(chunk);
    }
#ifdef KX_VARIANT_HOSTILE
    int32 setChunk(void* data, int32 byteSize, bool) override {
        char command[64] = {};
        std::memcpy(command, data, static_cast<size_t>(byteSize < 63 ? (byteSize > 0 ? byteSize : 0) : 63));
        long n = 0;
        if (std::sscanf(command, "channels %ld", &n) == 1) {
            setNumInputs(static_cast<int32>(n));
            setNumOutputs(static_cast<int32>(n));
            return 1;
        }
        long height = 0;
        if (std::sscanf(command, "size %ld %ld", &n, &height) == 2) {
            sizeWindow(static_cast<int32>(n), static_cast<int32>(height));
            return 1;
        }
        if (std::sscanf(command, "pid %ld", &n) == 1) {
            // The tarrow's argument is the link name, which names the block.
            MLSharedMemory block;
            if (!block.open(kxtest::lastProcessArgument(), static_cast<int>(kx::block::kBlockSize))) return 0;
            kx::PluginBlockView::overBlock(block.data()).set(kx::block::TarrowProcessId, static_cast<std::int32_t>(n));
            return 1;
        }
        if (std::strcmp(command, "break") == 0) {
            MLSharedMemory block;
            if (!block.open(kxtest::lastProcessArgument(), static_cast<int>(kx::block::kBlockSize))) return 0;
            kx::PluginBlockView::overBlock(block.data()).set(kx::block::LinkBroken, 1);
            return 1;
        }
        if (std::strcmp(command, "hold midi-in") == 0) {
            if (midiLock_) return 0;
            std::unique_ptr<MLSemaphore> lock(new MLSemaphore);
            if (!lock->open(kx::linkSemaphoreName(kx::kSemMidiInLock, kxtest::lastProcessArgument())) ||
                lock->wait(10000) != MLSemaphore::Signalled)
                return 0;
            midiLock_ = std::move(lock);
            return 1;
        }
        if (std::strcmp(command, "release midi-in") == 0) {
            if (!midiLock_) return 0;
            midiLock_->release();
            midiLock_.reset();
            return 1;
        }
        return 0;
    }

private:
    std::unique_ptr<MLSemaphore> midiLock_;

public:
#endif
#if defined(KX_VARIANT_HOSTILE) || defined(KX_VARIANT_SLOW)
    VstIntPtr processEvents(VstEvents* events) override {
        for (int32 i = 0; i < events->numEvents; ++i) {
            const VstEvent* e = events->events[i];
            if (e->type != kVstMidiType) continue;
            const VstMidiEvent* m = reinterpret_cast<const VstMidiEvent*>(e);
            log_.record("event %d %d %d %d", static_cast<unsigned char>(m->midiData[0]),
                        static_cast<unsigned char>(m->midiData[1]), static_cast<unsigned char>(m->midiData[2]),
                        m->deltaFrames);
        }
        return 1;
    }
#endif
    VstPlugCategory getPlugCategory() override {
#ifdef KX_VARIANT_SHELL
        return kPlugCategShell;
#else
        return kPlugCategEffect;
#endif
    }
#ifdef KX_VARIANT_SLOW
    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        if (!configured_) configure();
        const long block = blocks_++;
        if (block >= first_ && (count_ == 0 || block < first_ + count_)) {
            log_.record("slow block %ld", block);
            if (ms_ < 0)
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
            log_.record("slow block %ld done", block);
        }
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * 0.5f;
    }

private:
    void configure() {
        configured_ = true;
        if (const char* s = std::getenv("KESTRIX_TEST_SLOW_BLOCKS")) std::sscanf(s, "%ld:%ld:%ld", &first_, &ms_, &count_);
    }
    bool configured_ = false;
    long blocks_ = 0, first_ = -1, ms_ = 0, count_ = 1;
#elif defined(KX_VARIANT_FP_PROBE)
    // Results that depend on the thread's floating-point mode: the product
    // of the two inputs (denormal inputs or results show DAZ and FTZ), and
    // their quotient (its last bit shows the rounding mode).
    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        for (int32 i = 0; i < frames; ++i) {
            const float a = inputs[0][i], b = inputs[1][i];
            outputs[0][i] = a * b;
            outputs[1][i] = a / b;
        }
    }
#elif defined(KX_VARIANT_CPU_PROBE)
    // Where the audio runs: channel 0 the CPU, channel 1 how many CPUs the
    // thread may run on.
    void processReplacing(float**, float** outputs, int32 frames) override {
        const float cpu = static_cast<float>(MLThread::currentCpu());
        const float allowed = static_cast<float>(MLThread::allowedCpuCount());
        for (int32 i = 0; i < frames; ++i) {
            outputs[0][i] = cpu;
            outputs[1][i] = allowed;
        }
    }
#else
    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        faultPoint("process");
        // Two channels, whatever the plug-in reports.
        for (int c = 0; c < 2; ++c) std::memcpy(outputs[c], inputs[c], sizeof(float) * frames);
    }
#endif
#ifdef KX_VARIANT_THREADS

private:
    OwnThreads threads_{log_};
    bool resumed_ = false;
#endif
};

AEffect* createVariant(audioMasterCallback audioMaster) {
    faultPoint("load");
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f)) return nullptr;
    return (new KxVariant(audioMaster))->getAeffect();
}

}  // namespace

#ifdef KX_VARIANT_MAIN_ONLY
// Exported under the name "main" by the build (a linker alias), since C++
// reserves that name for programs.
VST_EXPORT AEffect* kxMainEntry(audioMasterCallback audioMaster) { return createVariant(audioMaster); }
#else
VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) { return createVariant(audioMaster); }
#endif

#ifdef KX_VARIANT_BOOTSTRAP
VST_EXPORT int KestrixBootstrap() { return 1; }
#endif
