// Audio blocks and MIDI of the bridged effect.
//
// One block: wait until the tarrow is done with the previous one (semaphore
// 6), copy the inputs into the input segment, describe the block in the shared
// block, hand it over (7), wait for the reply (8) at most one millisecond per
// frame (without limit when rendering offline), copy the outputs back and
// deliver the plug-in's MIDI. A late or dead tarrow costs one bounded wait,
// and the block is bypassed: inputs to outputs, extra outputs silent.
//
// A late block costs that one wait, not one per block: until the tarrow has
// finished it (semaphore 6 is free again) the host's next blocks do not wait
// for the turn, they only try it, and pass through, counted. The first block
// that finds the turn free ends the episode (one line in the log, written by
// another thread of the engine) and is processed as usual. The tarrow's
// reply to the late block came before it freed the turn and is drained
// before the next block is handed over: it never answers a later block. Its
// output is not given to the host (in mode 0; the performance modes give it
// with the next block, as they give every block's output one block late).
// Offline rendering waits for the late block instead: every block counts.
//
// PERFORMANCE_MODE 2 never waits: a block takes the turn only when it is free
// at once (no system call), collects the outputs the tarrow computed from the
// previous block, hands its own inputs over, wakes the tarrow and returns.
// While the tarrow is still busy with a block, the host's next block is
// bypassed and counted instead. Offline rendering waits for the turn.
// On the audio thread it takes only what is free at once: the MIDI in queue's
// lock is tried, never waited for (events that find it taken are kept, in
// order, for the next chance), and a broken link is passed through without
// asking the system at every block whether the tarrow lives.
//
// While a restart replaces the link (RESTART_AFTER_CRASH) a block passes
// through without touching the link or its audio state (enterBlock; see
// LinkDoor.h).
//
// Both performance modes give the host the plug-in's output of earlier calls:
// through a delay line as long as the block size (AudioDelayLine.h), so that
// calls of any length up to the block size hear one continuous stream,
// delayed by exactly the extra latency the host is told of.
#include "AudioPath.h"

#include "AudioDelayLine.h"
#include "AudioExchange.h"
#include "MLFpControl.h"
#include "MLThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace kx;
using namespace vst;

struct AudioPath::AudioState {
    AudioDirection inputs{SegmentKind::InputFloat, SegmentKind::InputDouble};
    AudioDirection outputs{SegmentKind::OutputFloat, SegmentKind::OutputDouble};
    MidiEventList midiOut;
    // The time-out of the next wait on semaphore 6: the frames of the last
    // block in ms, -1 when rendering offline. Written by the audio thread.
    std::atomic<int> timeoutMs{1000};
    // The channel counts the host was told of: at start-up, when it last
    // resumed the effect, or when it was last told of an I/O change. The
    // counts in the block come from the other process and change on any
    // forwarded call; the host's channel arrays never hold more than these.
    std::atomic<int> hostInputs{0}, hostOutputs{0};
    // False once a set-up could not take the segments' turn: the segments of
    // the two sides may then differ, and every block is bypassed.
    std::atomic<bool> segmentsUsable{true};
    // Blocks passed through without waiting because the tarrow was still
    // busy with an earlier block (also in the shared block).
    std::atomic<std::int32_t> busyBypasses{0};
    // An episode of late blocks: the tarrow still works on a block that a
    // wait gave up on (in mode 2: that the next block found it busy with).
    // The wait that ran out (0: none), and the blocks passed through since,
    // with their frames (a tarrow that never frees the turn again may have
    // died: it is checked every kBusyBlocksBetweenChecks blocks of them).
    // Audio thread.
    bool late = false;
    int lateWaitedMs = 0;
    std::int32_t lateBlocks = 0;
    std::int64_t lateFrames = 0;
    // How often the audio path asked the system whether the tarrow lives.
    std::atomic<std::int32_t> lifeChecks{0};
    // PERFORMANCE_MODE 2: the tarrow process id the audio path last asked
    // about because another link had found it dead (asked once, not per block).
    std::uint32_t askedDeadTarrow = 0;
    // Performance modes: the plug-in's output stream delayed by the block
    // size, per precision; the mode and precision it was filled in (another
    // starts it again).
    AudioDelayLine<float> delayedFloats;
    AudioDelayLine<double> delayedDoubles;
    int delayedMode = -1;
    bool delayedDouble = false;
    // PERFORMANCE_MODE 2: MIDI from the host that found the queue's lock
    // taken, in order, for the next time it is free; `heldBusy` keeps a host
    // that sends MIDI from another thread off the list meanwhile.
    vst::VstMidiEvent held[MidiQueue::kCapacity];
    int heldCount = 0;
    std::atomic<bool> heldBusy{false};
};

AudioPath::AudioPath(AudioEffectX& effect, EffectLink& link, LinkDoor& door, HostCallbacks& host)
    : effect_(effect), door_(door), host_(host), cEffect_(*effect.getAeffect()), block_(link.blockView()),
      link_(link.link()), calls_(link.calls()), lateBlocks_(link.lateBlocks()) {}

AudioPath::~AudioPath() = default;

namespace {

// A queue lock is never waited for longer than a block, nor without limit.
int queueLockTimeout(int blockTimeoutMs) { return blockTimeoutMs < 0 ? kMidiLockTimeoutMs : blockTimeoutMs; }

}  // namespace

void AudioPath::prepareAudio() {
    audio_.reset(new AudioState);
    noteHostChannels();
}

void AudioPath::noteHostChannels() {
    if (!audio_) return;
    audio_->hostInputs = cEffect_.numInputs > 0 ? cEffect_.numInputs : 0;
    audio_->hostOutputs = cEffect_.numOutputs > 0 ? cEffect_.numOutputs : 0;
}

void AudioPath::setUpAudio() {
    if (!block_.valid() || !audio_) return;
    // Semaphore 6 is free only between blocks: holding it keeps a host that
    // processes during a resume away from segments being replaced. A block
    // that holds it longer than the wait belongs to a tarrow stuck in its
    // plug-in: the segments stay as they are (the audio thread may be using
    // them), and audio of this link is bypassed from now on.
    MLSemaphore& audioFree = link_.semaphore(kSemAudioFree);
    if (audioFree.wait(kSetUpLockTimeoutMs) != MLSemaphore::Signalled) {
        audio_->segmentsUsable = false;
        return;
    }
    const int blockSize = block_.get(block::BlockSize);
    const bool withDouble = (block_.get(block::EffectFlags) & effFlagsCanDoubleReplacing) != 0;
    const int numOutputs = block_.get(block::NumOutputs);
    audio_->inputs.update(linkName(), block_.get(block::NumInputs), blockSize, withDouble, false);
    audio_->outputs.update(linkName(), numOutputs, blockSize, withDouble, false);
    // A resume starts the delayed stream again, as long as the new block size.
    const bool shaped = audioSegmentElements(numOutputs, blockSize) > 0;
    audio_->delayedFloats.allocate(shaped ? numOutputs : 0, shaped ? blockSize : 0);
    audio_->delayedDoubles.allocate(shaped ? numOutputs : 0, shaped ? blockSize : 0);
    audio_->delayedMode = -1;
    audioFree.release();
}

namespace {

// Inputs to outputs, extra outputs silent (left as they are when accumulating).
template <typename T>
void passThrough(T** inputs, T** outputs, int32 frames, bool accumulate, int32 numInputs, int32 numOutputs) {
    for (int32 c = 0; c < numOutputs; ++c) {
        T* out = outputs[c];
        if (c < numInputs) {
            const T* in = inputs[c];
            if (accumulate)
                for (int32 i = 0; i < frames; ++i) out[i] += in[i];
            else
                std::memmove(out, in, sizeof(T) * static_cast<size_t>(frames));
        } else if (!accumulate) {
            std::memset(out, 0, sizeof(T) * static_cast<size_t>(frames));
        }
    }
}

}  // namespace

template <typename T>
void AudioPath::bypass(T** inputs, T** outputs, int32 frames, bool accumulate) {
    // Only the channels the host was told of exist in its arrays.
    const int32 numInputs = audio_ ? audio_->hostInputs.load() : 0;
    const int32 numOutputs = audio_ ? audio_->hostOutputs.load() : 0;
    passThrough(inputs, outputs, frames, accumulate, numInputs, numOutputs);
}

template <typename T>
void AudioPath::enterBlock(T** inputs, T** outputs, int32 frames, std::int16_t kind) {
    LinkDoor::Entry entry(door_);
    if (entry) {
        processBlock(inputs, outputs, frames, kind);
        return;
    }
    // A restart is replacing the link (and its audio state): the block passes
    // through with the channel counts the host knew when the restart began.
    if (frames > 0)
        passThrough(inputs, outputs, frames, kind == kAudioCallAccumulating, door_.closedInputs(),
                    door_.closedOutputs());
}

namespace {
const char kGoneInAudio[] = "the tarrow process ended during audio processing";

// The plug-in's outputs of a block into the host's arrays.
template <typename T>
void copyOutputs(ChannelBuffers<T>& out, T** outputs, int32 numOutputs, int32 frames, bool accumulate) {
    for (int32 c = 0; c < numOutputs; ++c) {
        const T* from = out.channel(c);
        T* to = outputs[c];
        if (accumulate)
            for (int32 i = 0; i < frames; ++i) to[i] += from[i];
        else
            std::memcpy(to, from, sizeof(T) * static_cast<size_t>(frames));
    }
}
}  // namespace

template <typename T>
void AudioPath::takeDelayed(T** outputs, int32 numOutputs, int32 frames, bool accumulate) {
    AudioState& state = *audio_;
    AudioDelayLine<T>* line = nullptr;
    if constexpr (sizeof(T) == sizeof(double))
        line = &state.delayedDoubles;
    else
        line = &state.delayedFloats;
    ChannelBuffers<T>& out = state.outputs.view<T>();
    // Another mode or precision than the line was filled in: its stream starts again.
    const int mode = block_.get(block::PerformanceMode);
    const bool isDouble = sizeof(T) == sizeof(double);
    if (mode != state.delayedMode || isDouble != state.delayedDouble) {
        state.delayedFloats.clear();
        state.delayedDoubles.clear();
        state.delayedMode = mode;
        state.delayedDouble = isDouble;
    }
    // The count comes from the other process: never more than the segment holds.
    std::int32_t carried = block_.get(block::DelayedFrames);
    if (carried < 0 || !out.valid() || carried > out.frames()) carried = 0;
    const int channels = std::min<int>(numOutputs, out.valid() ? out.channels() : 0);
    line->append(out.valid() ? out.pointers() : nullptr, channels, carried);
    line->take(outputs, numOutputs, frames, accumulate);
}

template <typename T>
bool AudioPath::segmentsCarry(int32 frames, int32* numInputs, int32* numOutputs) {
    const ChannelBuffers<T>& in = audio_->inputs.view<T>();
    const ChannelBuffers<T>& out = audio_->outputs.view<T>();
    // The channels the plug-in has now, never more than the host's arrays hold.
    *numInputs = std::max(0, std::min<int32>(cEffect_.numInputs, audio_->hostInputs.load()));
    *numOutputs = std::max(0, std::min<int32>(cEffect_.numOutputs, audio_->hostOutputs.load()));
    // Blocks longer than the announced block size, or without segments, cannot travel.
    return audio_->segmentsUsable.load() &&
           (*numInputs == 0 || (in.valid() && in.frames() >= frames && in.channels() >= *numInputs)) &&
           (*numOutputs == 0 || (out.valid() && out.frames() >= frames && out.channels() >= *numOutputs));
}

template <typename T>
void AudioPath::handOver(T** inputs, int32 numInputs, int32 frames, std::int16_t kind, int32 level) {
    ChannelBuffers<T>& in = audio_->inputs.view<T>();
    replayPendingSetTime();
    for (int32 c = 0; c < numInputs; ++c) std::memcpy(in.channel(c), inputs[c], sizeof(T) * static_cast<size_t>(frames));
    block_.set(block::AudioCallKind, kind);
    if (kind != kAudioCallDoubleReplacing) {
        if (block_.get(block::InputLatency) == -1) block_.set(block::InputLatency, getInputLatency());
        if (block_.get(block::OutputLatency) == -1) block_.set(block::OutputLatency, getOutputLatency());
    }
    block_.set(block::BlockFrames, frames);
    // The tarrow's audio thread takes on the floating-point mode of the
    // host's audio thread, and (unless turned off) runs where it runs.
    block_.set(block::HostFpMode, static_cast<int32>(mlfp::currentMode()));
    block_.set(block::HostAudioCpu, MLThread::currentCpu());
    block_.set(block::ProcessLevel, level);
    if (const VstTimeInfo* time = getTimeInfo(kTimeInfoFilter))
        block_.write(block::TimeInfo, time, sizeof(VstTimeInfo));
    else
        block_.clear(block::TimeInfo);
}

template <typename T>
void AudioPath::processBlock(T** inputs, T** outputs, int32 frames, std::int16_t kind) {
    const bool accumulate = kind == kAudioCallAccumulating;
    if (!block_.valid()) return;
    const bool broken = block_.flag(block::LinkBroken);
    const std::uint32_t tarrow = static_cast<std::uint32_t>(block_.get(block::TarrowProcessId));
    const bool diedElsewhere = tarrow != 0 && tarrow == lastDeadTarrowProcessId();
    if (audio_ && block_.get(block::PerformanceMode) == block::kNeverWaits) {
        // A broken link is passed through below without asking the system at
        // every block; a tarrow another link found dead is asked about once.
        if (!broken && diedElsewhere && audio_->askedDeadTarrow != tarrow) {
            audio_->askedDeadTarrow = tarrow;
            if (audioFindsTarrowGone()) {
                bypass(inputs, outputs, frames, accumulate);
                return;
            }
        }
    } else if ((broken || diedElsewhere) && audioFindsTarrowGone()) {
        bypass(inputs, outputs, frames, accumulate);
        return;
    }
    if (!block_.flag(block::PluginLoaded)) return;
    if (block_.flag(block::LinkBroken) || !audio_ || frames < 0) {
        bypass(inputs, outputs, frames, accumulate);
        return;
    }
    if (block_.get(block::PerformanceMode) == block::kNeverWaits) {
        processBlockNeverWaiting(inputs, outputs, frames, kind);
        return;
    }
    // Until the tarrow has finished the previous block it still owns the
    // segments, and a set-up may be replacing them: they are checked only
    // once the turn is ours.
    AudioState& state = *audio_;
    const int32 level = getCurrentProcessLevel();
    const bool offline = level == kVstProcessLevelOffline;
    MLSemaphore& audioFree = link_.semaphore(kSemAudioFree);
    if (state.late && !offline) {
        // The tarrow still works on a block that was given up on: this one
        // takes the turn only if it is free at once.
        if (audioFree.wait(0) != MLSemaphore::Signalled) {
            bypassWhileLate(inputs, outputs, frames, accumulate);
            return;
        }
    } else {
        // After an offline block the time-out is -1: a block in real time still waits at most its own.
        const int last = state.timeoutMs.load();
        const int wait = offline ? MLSemaphore::kForever : last >= 0 ? last : frames;
        if (audioFree.wait(wait) != MLSemaphore::Signalled) {
            // A tarrow that died between its last reply and freeing the turn
            // would otherwise never be noticed here.
            if (!audioFindsTarrowGone() && !state.late) {
                state.late = true;
                state.lateWaitedMs = wait;
            }
            bypass(inputs, outputs, frames, accumulate);
            return;
        }
    }
    if (state.late) endLateEpisode();
    int32 numInputs = 0, numOutputs = 0;
    if (!segmentsCarry<T>(frames, &numInputs, &numOutputs)) {
        audioFree.release();  // the block is not handed over: the turn stays free
        bypass(inputs, outputs, frames, accumulate);
        return;
    }
    // A reply that came after its block was bypassed would answer this block
    // before the tarrow has computed it (the tarrow replies before it frees
    // the turn: with the turn taken, such a reply is there to be drained).
    MLSemaphore& reply = link_.semaphore(kSemAudioReply);
    MLSemaphore& callbackReply = link_.semaphore(kSemHostCallbackReply);
    // A host callback of the late block that nobody served yet is served now.
    while (reply.wait(0) == MLSemaphore::Signalled && takeRoutedCallback(block_, kRouteAudio, callbackReply, &host_)) {
    }

    handOver(inputs, numInputs, frames, kind, level);
    // Performance mode 1: the tarrow processes this block after the reply,
    // while the host may already queue the next block's MIDI.
    if (block_.get(block::PerformanceMode) != block::kSynchronous)
        block_.set(block::MidiInHandedOver, MidiQueue(block_, false, link_.semaphore(kSemMidiInLock)).used());

    if (!link_.semaphore(kSemAudioRequest).release()) {
        audioFindsTarrowGone();
        audioFree.release();  // the tarrow never got the block: the turn stays free
        bypass(inputs, outputs, frames, accumulate);
        return;
    }
    const int timeout = offline ? MLSemaphore::kForever : frames;
    state.timeoutMs = timeout;
    // The host callbacks the plug-in makes in this block reach the host here,
    // on its audio thread inside its call, as in-process.
    if (waitServingCallbacks(reply, block_, kRouteAudio, callbackReply, &host_, timeout) != MLSemaphore::Signalled) {
        // The tarrow keeps the turn until it has finished the block: the
        // blocks until then do not wait for it.
        if (!audioFindsTarrowGone()) {
            state.late = true;
            state.lateWaitedMs = timeout;
        }
        bypass(inputs, outputs, frames, accumulate);
        return;
    }
    // Performance mode: the segment carries the plug-in's output of the block before.
    if (block_.get(block::PerformanceMode) != block::kSynchronous)
        takeDelayed(outputs, numOutputs, frames, accumulate);
    else
        copyOutputs(audio_->outputs.view<T>(), outputs, numOutputs, frames, accumulate);
    host_.passAutomationFromAudio();

    if (block_.flag(block::PluginSendsMidi)) {
        MidiQueue queue(block_, true, link_.semaphore(kSemMidiOutLock));
        const int n = queue.take(audio_->midiOut.midi, queueLockTimeout(timeout));
        if (n > 0) {
            audio_->midiOut.set(n);
            sendVstEventsToHost(audio_->midiOut.events());
        }
    }
}

namespace {
// A tarrow that keeps the turn for this many blocks in a row is checked for
// life (a system call, so not at every block).
const int kBusyBlocksBetweenChecks = 16;
}  // namespace

template <typename T>
void AudioPath::bypassWhileLate(T** inputs, T** outputs, int32 frames, bool accumulate) {
    AudioState& state = *audio_;
    // A host callback the plug-in makes in the late block reaches the host
    // here, on its audio thread, instead of waiting for the block's end. (A
    // wake that is the late block's reply is taken alike: the next block
    // would drop it.)
    if (block_.get(block::PerformanceMode) == block::kSynchronous &&
        link_.semaphore(kSemAudioReply).wait(0) == MLSemaphore::Signalled)
        takeRoutedCallback(block_, kRouteAudio, link_.semaphore(kSemHostCallbackReply), &host_);
    const std::int32_t count = state.busyBypasses.fetch_add(1, std::memory_order_relaxed) + 1;
    block_.set(block::PerformanceBypasses, count);
    state.late = true;
    state.lateFrames += frames > 0 ? frames : 0;
    if (++state.lateBlocks % kBusyBlocksBetweenChecks == 0) audioFindsTarrowGone();
    bypass(inputs, outputs, frames, accumulate);
}

void AudioPath::endLateEpisode() {
    AudioState& state = *audio_;
    LateBlockLog::Episode episode;
    episode.waitedMs = state.lateWaitedMs;
    episode.blocks = state.lateBlocks;
    episode.frames = state.lateFrames;
    const float rate = getSampleRate();
    episode.sampleRate = rate > 0.0f && rate < 1.0e7f ? static_cast<std::int32_t>(rate + 0.5f) : 0;
    lateBlocks_.record(episode);
    state.late = false;
    state.lateWaitedMs = 0;
    state.lateBlocks = 0;
    state.lateFrames = 0;
}

template <typename T>
void AudioPath::processBlockNeverWaiting(T** inputs, T** outputs, int32 frames, std::int16_t kind) {
    const bool accumulate = kind == kAudioCallAccumulating;
    MLSemaphore& audioFree = link_.semaphore(kSemAudioFree);
    // Rendering offline, every block counts and time does not: the host
    // waits for the turn as it would for the reply in the other modes.
    const int32 level = getCurrentProcessLevel();
    const bool offline = level == kVstProcessLevelOffline;
    audio_->timeoutMs = offline ? MLSemaphore::kForever : frames;
    if (audioFree.wait(offline ? MLSemaphore::kForever : 0) != MLSemaphore::Signalled) {
        // The tarrow is still busy with the previous block (or a set-up holds
        // the segments): this block passes through, and is counted.
        bypassWhileLate(inputs, outputs, frames, accumulate);
        return;
    }
    if (audio_->late) endLateEpisode();
    int32 numInputs = 0, numOutputs = 0;
    if (!segmentsCarry<T>(frames, &numInputs, &numOutputs)) {
        audioFree.release();
        bypass(inputs, outputs, frames, accumulate);
        return;
    }
    // The turn is ours: the output segment holds what the tarrow made of the
    // block handed over last (silence before the first), the input segment is free.
    takeDelayed(outputs, numOutputs, frames, accumulate);
    host_.passAutomationFromAudio();
    handOver(inputs, numInputs, frames, kind, level);
    block_.set(block::HostAudioRealTime, MLThread::currentThreadIsRealTime() ? 1 : 0);
    // The MIDI queued so far belongs to this block; what the host queues while
    // the tarrow works belongs to the next one. MIDI that found the queue's
    // lock taken goes first, if the lock is free now.
    if (takeHeldMidi(false)) {
        passHeldMidi();
        releaseHeldMidi();
    }
    block_.set(block::MidiInHandedOver, MidiQueue(block_, false, link_.semaphore(kSemMidiInLock)).used());
    if (!link_.semaphore(kSemAudioRequest).release()) {
        audioFindsTarrowGone();
        audioFree.release();
        return;
    }
    // The plug-in's MIDI of the previous block.
    if (block_.flag(block::PluginSendsMidi)) {
        MidiQueue queue(block_, true, link_.semaphore(kSemMidiOutLock));
        // A plug-in adding events right now holds the queue: they wait for the next block.
        const int n = queue.take(audio_->midiOut.midi, 0);
        if (n > 0) {
            audio_->midiOut.set(n);
            sendVstEventsToHost(audio_->midiOut.events());
        }
    }
}

bool AudioPath::audioFindsTarrowGone() {
    if (audio_) audio_->lifeChecks.fetch_add(1, std::memory_order_relaxed);
    return tarrowIsGone(block_, link_.semaphore(kSemDispatcherReply), link_.semaphore(kSemParamReply), &calls_,
                        kGoneInAudio);
}

std::int32_t AudioPath::audioLifeChecks() const {
    return audio_ ? audio_->lifeChecks.load(std::memory_order_relaxed) : 0;
}

std::int32_t AudioPath::performanceBypasses() const {
    return audio_ ? audio_->busyBypasses.load(std::memory_order_relaxed) : 0;
}

void AudioPath::processReplacing(float** inputs, float** outputs, int32 frames) {
    enterBlock(inputs, outputs, frames, kAudioCallReplacing);
}

void AudioPath::processDoubleReplacing(double** inputs, double** outputs, int32 frames) {
    enterBlock(inputs, outputs, frames, kAudioCallDoubleReplacing);
}

void AudioPath::process(float** inputs, float** outputs, int32 frames) {
    enterBlock(inputs, outputs, frames, kAudioCallAccumulating);
}

namespace {
// How often a host thread tries for the list of held MIDI while another thread
// of the host is adding to it or passing it on (a few copies of memory).
const int kHeldMidiTries = 1 << 16;
}  // namespace

bool AudioPath::takeHeldMidi(bool retry) {
    bool expected = false;
    for (int tries = retry ? kHeldMidiTries : 1; tries > 0; --tries, expected = false)
        if (audio_->heldBusy.compare_exchange_weak(expected, true, std::memory_order_acquire)) return true;
    return false;
}

void AudioPath::releaseHeldMidi() { audio_->heldBusy.store(false, std::memory_order_release); }

bool AudioPath::passHeldMidi() {
    AudioState& state = *audio_;
    if (state.heldCount == 0) return true;
    MidiQueue queue(block_, false, link_.semaphore(kSemMidiInLock));
    int appended = 0;
    if (!queue.appendMidi(state.held, state.heldCount, 0, &appended)) return false;
    // What the queue had no room for stays, in order, for a later block.
    state.heldCount -= appended;
    std::memmove(state.held, state.held + appended, sizeof(state.held[0]) * static_cast<size_t>(state.heldCount));
    return state.heldCount == 0;
}

void AudioPath::passMidiWithoutWaiting(const VstEvents* events) {
    AudioState& state = *audio_;
    // Only another thread of the host passing MIDI right now keeps the list
    // that long: these events are then dropped, as a full queue drops them.
    if (!events || !takeHeldMidi(true)) return;
    bool queued = false;
    if (passHeldMidi()) {
        MidiQueue queue(block_, false, link_.semaphore(kSemMidiInLock));
        queue.append(events, 0, &queued);
    }
    // The lock was taken (or held events go first): keep them, in order, as
    // the queue would (no more than its capacity, MIDI only).
    for (int i = 0; !queued && i < events->numEvents && state.heldCount < MidiQueue::kCapacity; ++i) {
        const VstEvent* e = events->events[i];
        if (!e || e->type != kVstMidiType) continue;
        const VstMidiEvent* m = reinterpret_cast<const VstMidiEvent*>(e);
        if (m->deltaFrames == block::kFreeQueueEntry) continue;
        state.held[state.heldCount++] = *m;
    }
    releaseHeldMidi();
}

VstIntPtr AudioPath::processEvents(VstEvents* events) {
    if (!block_.valid() || !block_.flag(block::PluginLoaded) || block_.flag(block::LinkBroken)) return 1;
    if (audio_ && block_.get(block::PerformanceMode) == block::kNeverWaits) {
        passMidiWithoutWaiting(events);
        return 1;
    }
    // A tarrow stuck while it holds the queue must not hold the host's thread
    // longer than a block would.
    MidiQueue queue(block_, false, link_.semaphore(kSemMidiInLock));
    queue.append(events, queueLockTimeout(audio_ ? audio_->timeoutMs.load() : kMidiLockTimeoutMs));
    return 1;
}
