// What both sides of a link agree on to move one audio block: the four audio
// segments ("ABIF", "ABID", "ABOF", "ABOD" + link name + generation), the
// per-side channel views over them, and the MIDI queues in the block.
//
// Segments: planar, channel-major samples, no header; channel c starts at
// c * blockSize * element size. Each side keeps one generation counter per
// kind and replaces a direction's segments only when channels * blockSize
// changes (at a resume or start-process, which both sides handle alike), so
// the counters and names stay in step. The tarrow creates the segments with
// zeroed data; the engine opens what the tarrow has just created.
//
// Thread use: segments are set up on the thread that handles resume and
// start-process while no block runs; during a block only the side whose turn
// it is touches them (see the block handshake in the engine and the tarrow).
// Nothing here allocates or calls the system per block except the MIDI
// queues' semaphores.
#pragma once

#include "MLSemaphore.h"
#include "MLSharedMemory.h"
#include "PluginBlock.h"
#include "VstAbi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

// Call kinds of a block (block::AudioCallKind).
enum AudioCallKind : std::int16_t {
    kAudioCallNone = -1,
    kAudioCallReplacing = 65,
    kAudioCallDoubleReplacing = 66,
    kAudioCallAccumulating = 67,
};

// audioMasterGetTime filter of the engine: every flag bit VstTimeInfo defines.
inline constexpr std::int32_t kTimeInfoFilter = 65487;

// effVendorSpecific(kPerformanceBypassQuery, 0, 0, 0.0): the engine answers
// how many blocks it has passed through without waiting because the tarrow was
// still busy with an earlier one (also in block::PerformanceBypasses): in
// PERFORMANCE_MODE 2 each block that finds it busy; in the other modes the
// blocks after one whose wait ran out, until the tarrow has finished it.
inline constexpr std::int32_t kPerformanceBypassQuery = 0x4B784270;  // 'KxBp'

// effVendorSpecific(kAudioLifeCheckQuery, 0, 0, 0.0): the engine answers how
// often its audio path has asked the system whether the tarrow lives (each
// time a signal and, on Linux, a read of /proc).
inline constexpr std::int32_t kAudioLifeCheckQuery = 0x4B784C63;  // 'KxLc'

// The longest either side waits for a MIDI queue's lock (link semaphores 9
// and 10) before it drops the events it would append, or takes none.
inline constexpr int kMidiLockTimeoutMs = 10000;
// The longest either side waits for the turn of the audio segments (link
// semaphore 6) before it replaces them at a resume or start-process.
inline constexpr int kSetUpLockTimeoutMs = 5000;

enum class SegmentKind : int { InputFloat = 0, InputDouble = 1, OutputFloat = 2, OutputDouble = 3 };

// "ABIF"/"ABID"/"ABOF"/"ABOD" + link name + generation in decimal.
std::string audioSegmentName(SegmentKind kind, const std::string& linkName, int generation);

// Channel pointers over a segment view or over private zero-filled memory.
// The pointer array and any private memory are made once, at set-up.
template <typename T>
class ChannelBuffers {
public:
    ChannelBuffers() = default;
    // Over memory of at least channels * frames elements (not owned).
    void over(void* data, int channels, int frames);
    // Over own zero-filled memory.
    void allocate(int channels, int frames);
    void reset();

    int channels() const { return channels_; }
    int frames() const { return frames_; }
    bool valid() const { return !pointers_.empty(); }
    T** pointers() { return pointers_.empty() ? nullptr : pointers_.data(); }
    T* channel(int c) { return pointers_[static_cast<std::size_t>(c)]; }

private:
    int channels_ = 0, frames_ = 0;
    std::vector<T> own_;
    std::vector<T*> pointers_;
};

// The most channels a direction carries: more are the mark of a broken peer
// (each channel costs a pointer per view, whatever the block size).
inline constexpr int kMaxAudioChannels = 4096;

// The samples per precision of a direction's segments for channels and
// blockSize as the block gives them: channels * blockSize, or 0 when the
// pair describes no segment (a negative or zero product, more than
// kMaxAudioChannels channels, or a segment of more than 2^31 bytes, which
// only a broken peer asks for).
int audioSegmentElements(int channels, int blockSize);

// One direction (inputs or outputs) of one side: its segments of both
// precisions, their generations and the channel views.
class AudioDirection {
public:
    AudioDirection(SegmentKind floatKind, SegmentKind doubleKind) : floatKind_(floatKind), doubleKind_(doubleKind) {}

    // Replaces the segments when channels * blockSize differs from the
    // current size and is at least 1 (keeps them otherwise). creator: the
    // tarrow (zeroed segments, plus private buffers of the same shape);
    // otherwise the segments are opened as they are. Returns whether the
    // segments were replaced.
    bool update(const std::string& linkName, int channels, int blockSize, bool withDouble, bool creator);
    void release();

    // The channels over the segment of precision T (float or double).
    template <typename T>
    ChannelBuffers<T>& view();
    // The tarrow's private buffers of precision T, shaped as the segment.
    template <typename T>
    ChannelBuffers<T>& privateView();
    int generation(SegmentKind kind) const { return generation_[static_cast<int>(kind) % 2]; }
    int size() const { return size_; }

private:
    SegmentKind floatKind_, doubleKind_;
    int size_ = 0;
    int generation_[2] = {0, 0};  // float, double: the generation of the next segment
    std::unique_ptr<MLSharedBuffer> floatSegment_, doubleSegment_;
    ChannelBuffers<float> floatView_, privateFloats_;
    ChannelBuffers<double> doubleView_, privateDoubles_;
};

template <>
inline ChannelBuffers<float>& AudioDirection::view<float>() { return floatView_; }
template <>
inline ChannelBuffers<double>& AudioDirection::view<double>() { return doubleView_; }
template <>
inline ChannelBuffers<float>& AudioDirection::privateView<float>() { return privateFloats_; }
template <>
inline ChannelBuffers<double>& AudioDirection::privateView<double>() { return privateDoubles_; }

// A MIDI queue of the block (in: host to plug-in, out: plug-in to host).
// Only short MIDI messages travel: three bytes and the delta frames.
// Every entry is [any-thread], the audio threads of both sides among them: a
// queue object is made on the stack for one call, allocates nothing and
// waits only for the queue's lock, as long as the caller allows.
class MidiQueue {
public:
    static const int kCapacity = 511;

    // [any-thread]
    MidiQueue(const PluginBlockView& block, bool output, MLSemaphore& lock);

    // [any-thread] Appends the MIDI events of the list (others are ignored) under the
    // lock, waiting for it at most lockTimeoutMs; events beyond the capacity
    // are dropped, and all of them when the lock could not be taken. An event
    // whose delta frames equal the free-entry mark (never a valid offset)
    // cannot travel and is dropped too. Returns the number appended.
    int append(const vst::VstEvents* events, int lockTimeoutMs);
    // [any-thread] As above; *locked tells whether the lock was taken (when it was not, the
    // events are the caller's to keep).
    int append(const vst::VstEvents* events, int lockTimeoutMs, bool* locked);
    // [any-thread] As append, for n MIDI events in order: false, with nothing appended,
    // when the lock could not be taken; otherwise *appended of them, from the
    // first, until the queue is full.
    bool appendMidi(const vst::VstMidiEvent* events, int n, int lockTimeoutMs, int* appended);
    // [any-thread] Takes the used entries from entry 0 on into out (type 1, byteSize 24),
    // marks them free, sets the count to 0. Returns the number taken; an
    // empty queue returns 0 without waiting for the lock, and so does a queue
    // whose lock could not be taken within lockTimeoutMs.
    int take(vst::VstMidiEvent* out, int lockTimeoutMs);
    // [any-thread] As above, but takes at most limit entries; the entries behind them move
    // to the front of the queue, in their order, for a later take.
    int take(vst::VstMidiEvent* out, int lockTimeoutMs, int limit);
    // [any-thread] The entries in the queue now (0 to kCapacity), read without the lock:
    // entries appended before the count was written are complete.
    int used() const;

private:
    // Writes one event at entry count (under the lock); false for an event
    // that cannot travel.
    bool put(std::int32_t count, const vst::VstMidiEvent& m);

    PluginBlockView block_;
    block::BytesField status_, data1_, data2_;
    block::Int32ArrayField delta_;
    block::Int32Field count_;
    MLSemaphore& lock_;
};

// A VstEvents list with room for the queue's events, made once.
struct MidiEventList {
    MidiEventList();
    vst::VstEvents* events() { return reinterpret_cast<vst::VstEvents*>(header_.data()); }
    // Points the list at the first n records of midi.
    void set(int n);

    vst::VstMidiEvent midi[MidiQueue::kCapacity + 1];

private:
    std::vector<unsigned char> header_;
};

}  // namespace kx
