// The tarrow's side of the audio blocks.
//
// The audio thread sleeps on semaphore 7. For each block it delivers the
// queued MIDI, runs the plug-in on the audio segments and answers on 8, then
// frees the segments for the next block on 6. In performance mode it answers
// at once with the previous block's outputs and processes the new block on
// private buffers afterwards, so the host never waits for the plug-in.
// In performance mode 2 it does not answer at all: it processes the block on
// the segments and frees them (6); the engine collects the outputs with its
// next block, and passes blocks through while the turn is not free.
// In both performance modes the output segment carries the plug-in's output
// of the block before, whose length may differ from the current block's: the
// tarrow says how many frames it carries (block::DelayedFrames), and the
// engine makes one continuous delayed stream of them.
#include "AudioService.h"

#include "AudioExchange.h"
#include "CallRoutes.h"
#include "LinkContext.h"
#include "LinkNames.h"
#include "MLFpControl.h"
#include "MLLog.h"
#include "MLMessage.h"
#include "MLProcess.h"
#include "MLThread.h"

#include <atomic>
#include <cstdio>
#include <cstring>

using namespace kx;
using namespace vst;

namespace {
// CPU numbers from the host beyond this are not followed.
const int kMaxFollowedCpu = 1024;
}  // namespace

class AudioService::Thread : public MLThread {
public:
    explicit Thread(AudioService& audio) : audio_(audio), link_(audio.link_) {}
    void run() override;
    std::atomic<bool> stop{false};

private:
    template <typename T>
    void processBlock(std::int16_t kind, int frames, int mode);
    void deliverMidi(int limit);
    void followHost(const PluginBlockView& b, bool performance);
    AudioService& audio_;
    LinkContext& link_;
    // The CPU this thread is kept on, -1 when it may run on any.
    int followedCpu_ = -1;
};

// The background mode (any value but 0 and 2): the plug-in processes the
// block before the one the block's fields describe.
static bool processesOneBlockLate(const PluginBlockView& b) {
    const int mode = b.get(block::PerformanceMode);
    return mode != block::kSynchronous && mode != block::kNeverWaits;
}

namespace {

template <typename T>
void zero(ChannelBuffers<T>& b, int channels, int frames) {
    for (int c = 0; c < channels; ++c) std::memset(b.channel(c), 0, sizeof(T) * static_cast<size_t>(frames));
}

template <typename T>
void copy(ChannelBuffers<T>& to, ChannelBuffers<T>& from, int channels, int frames) {
    for (int c = 0; c < channels; ++c)
        std::memcpy(to.channel(c), from.channel(c), sizeof(T) * static_cast<size_t>(frames));
}

template <typename T>
bool holds(ChannelBuffers<T>& b, int channels, int frames) {
    return channels == 0 || (b.valid() && b.channels() >= channels && b.frames() >= frames);
}

// Calls the plug-in's processing function of the kind.
void callPlugin(AEffect* e, std::int16_t kind, void** in, void** out, int frames) {
    if (kind == kAudioCallDoubleReplacing) {
        e->processDoubleReplacing(e, reinterpret_cast<double**>(in), reinterpret_cast<double**>(out), frames);
    } else if (kind == kAudioCallReplacing && (e->flags & effFlagsCanReplacing)) {
        e->processReplacing(e, reinterpret_cast<float**>(in), reinterpret_cast<float**>(out), frames);
    } else {
        e->process(e, reinterpret_cast<float**>(in), reinterpret_cast<float**>(out), frames);
    }
}

}  // namespace

AudioService::AudioService(LinkContext& link) : link_(link) {
    for (VstTimeInfo& t : time_) {
        std::memset(&t, 0, sizeof(t));
        t.sampleRate = 44100.0;
        t.tempo = 120.0;
        t.timeSigNumerator = 4;
        t.timeSigDenominator = 4;
    }
}

AudioService::~AudioService() = default;

void AudioService::startThread() {
    if (!running_ || thread_) return;
    thread_.reset(new Thread(*this));
    if (!thread_->start()) {
        char text[128];
        std::snprintf(text, sizeof(text), "Error creating apthread...Error %d", mlLastSystemError());
        mlShowMessage(text, "tarrow");
        thread_.reset();
    }
}

AudioTurn::AudioTurn(LinkContext& link, bool changesBlocks) {
    if (!changesBlocks || link.block().get(block::PerformanceMode) != block::kNeverWaits) return;
    active_ = true;
    turn_ = &link.semaphore(kSemAudioFree);
    held_ = turn_->wait(kSetUpLockTimeoutMs) == MLSemaphore::Signalled;
}

AudioTurn::~AudioTurn() {
    if (held_) turn_->release();
}

void AudioService::setUpBuffers(const AudioTurn* turn) {
    AEffect* e = link_.effect();
    if (!running_ || !e) return;
    const PluginBlockView b = link_.block();
    // Semaphore 6 is free only between blocks: holding it keeps the engine's
    // next block away from segments being replaced.
    // A block still running after the wait may be using them: they stay.
    MLSemaphore& audioFree = link_.semaphore(kSemAudioFree);
    if (turn && turn->active()) {
        if (!turn->held()) {
            segmentsUsable_ = false;
            return;
        }
    } else if (audioFree.wait(kSetUpLockTimeoutMs) != MLSemaphore::Signalled) {
        segmentsUsable_ = false;
        return;
    }
    const int blockSize = b.get(block::BlockSize);
    const bool withDouble = (e->flags & effFlagsCanDoubleReplacing) != 0;
    inputs_.update(link_.linkName(), e->numInputs, blockSize, withDouble, true);
    outputs_.update(link_.linkName(), e->numOutputs, blockSize, withDouble, true);
    // The delayed stream starts again after a resume: no output of an earlier block follows.
    privateFrames_ = 0;
    b.set(block::DelayedFrames, 0);
    if (!turn || !turn->active()) audioFree.release();
}

bool AudioService::stop() {
    if (thread_) {
        thread_->stop = true;
        link_.semaphore(kSemAudioRequest).release();
        if (!thread_->join(5000)) {
            // Still inside the plug-in: the thread and its buffers stay.
            thread_.release();
            running_ = false;
            return false;
        }
        thread_.reset();
    }
    running_ = false;
    inputs_.release();
    outputs_.release();
    return true;
}

VstIntPtr AudioService::queueMidiOutput(const VstEvents* events) {
    const PluginBlockView b = link_.block();
    if (!events || !b.valid()) return 0;
    MidiQueue queue(b, true, link_.semaphore(kSemMidiOutLock));
    if (queue.append(events, kMidiLockTimeoutMs) > 0) b.set(block::PluginSendsMidi, 1);
    return 1;
}

VstTimeInfo* AudioService::blockTimeInfo() {
    if (!running_) return nullptr;
    // Only the background mode processes the block before the current one.
    const bool performance = processesOneBlockLate(link_.block());
    return &time_[performance ? 1 - current_ : current_];
}

int32 AudioService::blockProcessLevel() {
    if (!running_) return 0;
    const bool performance = processesOneBlockLate(link_.block());
    return level_[performance ? 1 - current_ : current_];
}

void AudioService::Thread::deliverMidi(int limit) {
    MidiQueue queue(link_.block(), false, link_.semaphore(kSemMidiInLock));
    // The events leave the queue under its lock; the plug-in gets them after,
    // so that a plug-in stuck in effProcessEvents cannot hold the queue.
    const int n = queue.take(audio_.events_.midi, kMidiLockTimeoutMs, limit);
    if (n == 0) return;
    audio_.events_.set(n);
    link_.dispatch(effProcessEvents, 0, 0, audio_.events_.events());
}

template <typename T>
void AudioService::Thread::processBlock(std::int16_t kind, int frames, int mode) {
    const bool performance = mode != block::kSynchronous && mode != block::kNeverWaits;
    AEffect* e = link_.effect();
    const int numInputs = e ? e->numInputs : 0, numOutputs = e ? e->numOutputs : 0;
    ChannelBuffers<T>& in = audio_.inputs_.template view<T>();
    ChannelBuffers<T>& out = audio_.outputs_.template view<T>();
    ChannelBuffers<T>& ownIn = audio_.inputs_.template privateView<T>();
    ChannelBuffers<T>& ownOut = audio_.outputs_.template privateView<T>();
    // The frames come from the other process: a block must fit the segments.
    const bool runs = e && frames >= 0 && audio_.segmentsUsable_.load() && holds(in, numInputs, frames) && holds(out, numOutputs, frames) &&
                      (!performance || (holds(ownIn, numInputs, frames) && holds(ownOut, numOutputs, frames)));
    const PluginBlockView b = link_.block();
    if (runs && !performance) {
        zero(out, numOutputs, frames);
        // In mode 2 the host may already have queued the next block's events.
        deliverMidi(mode == block::kNeverWaits ? b.get(block::MidiInHandedOver) : MidiQueue::kCapacity);
        callPlugin(e, kind, reinterpret_cast<void**>(in.pointers()), reinterpret_cast<void**>(out.pointers()), frames);
    } else if (runs) {
        // The output of the block processed last, as long as that block was.
        const bool same = audio_.privateDouble_ == (kind == kAudioCallDoubleReplacing);
        const int delayed =
            same && audio_.privateFrames_ <= out.frames() && audio_.privateFrames_ <= ownOut.frames() ? audio_.privateFrames_ : 0;
        copy(out, ownOut, numOutputs, delayed);
        copy(ownIn, in, numInputs, frames);
        b.set(block::DelayedFrames, delayed);
    }
    // Mode 2: the engine collects this block's output with its next block.
    if (mode == block::kNeverWaits) b.set(block::DelayedFrames, runs ? frames : 0);
    // A block processed any other way leaves no output for the next one to carry.
    audio_.privateFrames_ = 0;
    if (performance && !runs) b.set(block::DelayedFrames, 0);
    // Mode 2: nobody waits for a reply; the engine takes the outputs once the turn is free.
    if (mode != block::kNeverWaits) link_.semaphore(kSemAudioReply).release();
    if (runs && performance) {
        zero(ownOut, numOutputs, frames);
        // The host may already be queueing the next block's events.
        deliverMidi(b.get(block::MidiInHandedOver));
        callPlugin(e, kind, reinterpret_cast<void**>(ownIn.pointers()), reinterpret_cast<void**>(ownOut.pointers()),
                   frames);
        audio_.privateFrames_ = frames;
        audio_.privateDouble_ = kind == kAudioCallDoubleReplacing;
    }
}

// Before each block: the host's floating-point mode (FTZ, DAZ, rounding), so
// that the plug-in computes what it would in the host's own thread; and the
// host's CPU, so that the hand-off of the block is a switch on one CPU rather
// than a wake-up across CPUs. In performance mode 1 the plug-in works while
// the host waits for the previous block: the thread may run on any CPU. In
// mode 2 the host goes on: on the host's CPU the plug-in then runs after the
// host's real-time thread has finished its cycle, never in its place, and
// waking it costs the host no wake-up of another (maybe idle) CPU; a host
// thread that is not real-time could be preempted there, so the thread then
// runs on any CPU. The CPU comes from the other process: one the system
// refuses leaves the thread where it is.
void AudioService::Thread::followHost(const PluginBlockView& b, bool performance) {
    const std::uint32_t mode = static_cast<std::uint32_t>(b.get(block::HostFpMode)) & mlfp::kModeMask;
    if (mlfp::currentMode() != mode) mlfp::applyMode(mode);
    int cpu = -1;
    const bool beside = performance && b.get(block::PerformanceMode) == block::kNeverWaits &&
                        b.flag(block::HostAudioRealTime);
    if (b.flag(block::FollowHostCpu) && (!performance || beside)) {
        const int host = b.get(block::HostAudioCpu);
        if (host >= 0 && host < kMaxFollowedCpu) cpu = host;
    }
    if (cpu == followedCpu_) return;
    // Whether or not the system agrees, the next block with this CPU makes no system call.
    MLThread::keepCurrentThreadOn(cpu);
    followedCpu_ = cpu;
}

void AudioService::Thread::run() {
    mlSetThreadLink(link_.linkName().c_str());  // no log call follows on this thread
    const PluginBlockView b = link_.block();
    for (;;) {
        if (AEffect* e = link_.effect()) {
            if (e->initialDelay != b.get(block::InitialDelay)) {
                b.set(block::InitialDelay, e->initialDelay);
                b.set(block::PendingIoChanged, 1);
            }
        }
        if (link_.semaphore(kSemAudioRequest).wait(MLSemaphore::kForever) != MLSemaphore::Signalled) {
            // A semaphore that could not be opened fails every wait at once.
            std::fflush(stdout);
            if (!stop) b.set(block::LinkBroken, 1);
            return;
        }
        if (stop) return;
        const int frames = b.get(block::BlockFrames);
        const int mode = b.get(block::PerformanceMode);
        // Mode 2 processes while the host goes on: a parameter change the
        // host makes meanwhile belongs to the next block and waits for this one.
        const bool threadSafety = b.flag(block::UseIpcThreadSafety) || mode == block::kNeverWaits;
        if (threadSafety) link_.pluginLock().lock();

        audio_.current_ = 1 - audio_.current_;
        audio_.level_[audio_.current_] = b.get(block::ProcessLevel);
        b.read(block::TimeInfo, &audio_.time_[audio_.current_], sizeof(VstTimeInfo));

        const std::int16_t kind = b.get(block::AudioCallKind);
        followHost(b, mode != block::kSynchronous);
        {
            // In mode 0 the host's audio thread waits for this block and
            // serves the callbacks the plug-in makes in it.
            const ServedCall served(b, mode == block::kSynchronous ? kRouteAudio : kRouteAudioUnwaited);
            if (kind == kAudioCallDoubleReplacing)
                processBlock<double>(kind, frames, mode);
            else if (kind == kAudioCallReplacing || kind == kAudioCallAccumulating)
                processBlock<float>(kind, frames, mode);
            else if (mode != block::kNeverWaits)
                link_.semaphore(kSemAudioReply).release();
        }
        link_.semaphore(kSemAudioFree).release();
        if (threadSafety) link_.pluginLock().unlock();
    }
}
