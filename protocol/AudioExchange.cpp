/*
 * Names the four audio segments, sizes and replaces a direction's shared segments, and builds
 * planar per-channel pointer arrays over them or over private memory. It also moves short MIDI
 * messages through fixed-capacity queues in the plug-in block. A queue's delta-frames field
 * doubles as its end mark: the first entry holding kFreeQueueEntry ends the queue, so writers
 * refuse events carrying that value. Each queue access apart from the emptiness check and used()
 * happens under the queue's semaphore. take compacts any untaken entries to the front.
 */
#include "AudioExchange.h"

#include <cstring>

namespace kx {

namespace {
// The order follows SegmentKind's values 0 to 3, so the enum value indexes this table directly.
const char* const kPrefixes[] = {"ABIF", "ABID", "ABOF", "ABOD"};
}

std::string audioSegmentName(SegmentKind kind, const std::string& linkName, int generation) {
    // No separator is added: kind OutputFloat, link "x", generation 3 gives "ABOFx3".
    return kPrefixes[static_cast<int>(kind)] + linkName + std::to_string(generation);
}

template <typename T>
void ChannelBuffers<T>::over(void* data, int channels, int frames) {
    // Drops any private memory; the view now addresses the caller's memory. Channel c starts c *
    // frames elements in, so with 2 channels and 256 frames, channel 1 starts at element 256.
    own_.clear();
    channels_ = channels;
    frames_ = frames;
    pointers_.assign(static_cast<std::size_t>(channels), nullptr);
    for (int c = 0; c < channels; ++c)
        pointers_[static_cast<std::size_t>(c)] = static_cast<T*>(data) + static_cast<std::size_t>(c) * frames;
}

template <typename T>
void ChannelBuffers<T>::allocate(int channels, int frames) {
    // The new memory is built first and swapped in; the old contents are freed when memory leaves
    // scope.
    std::vector<T> memory(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames), T(0));
    own_.swap(memory);
    channels_ = channels;
    frames_ = frames;
    pointers_.assign(static_cast<std::size_t>(channels), nullptr);
    for (int c = 0; c < channels; ++c)
        pointers_[static_cast<std::size_t>(c)] = own_.data() + static_cast<std::size_t>(c) * frames;
}

template <typename T>
void ChannelBuffers<T>::reset() {
    // Afterwards valid() is false and pointers() returns null.
    own_.clear();
    pointers_.clear();
    channels_ = frames_ = 0;
}

// The member definitions live only in this file, so only these two precisions can be used.
template class ChannelBuffers<float>;
template class ChannelBuffers<double>;

int audioSegmentElements(int channels, int blockSize) {
    if (channels < 0 || channels > kMaxAudioChannels || blockSize < 0) return 0;
    // The product is taken in 64 bits. Example: 4096 channels by 65536 frames gives 268435456, one
    // more than 0x7FFFFFFF / 8 = 268435455, so the result is 0.
    const long long size = static_cast<long long>(channels) * blockSize;
    // A segment is at most 2^31 bytes: larger requests come from a broken peer.
    // (Compared by division: the product of two large counts times 8 would
    // overflow.)
    if (size < 1 || size > 0x7FFFFFFFLL / 8) return 0;
    return static_cast<int>(size);
}

bool AudioDirection::update(const std::string& linkName, int channels, int blockSize, bool withDouble,
                            bool creator) {
    const int size = audioSegmentElements(channels, blockSize);
    // An invalid size leaves the current segments in place. An unchanged element count keeps them
    // as well, and keeps the generation counters, so both sides' names stay in step. Only the
    // product counts: 2 x 512 and 4 x 256 match.
    if (size == 0 || size == size_) return false;
    release();
    size_ = size;
    // These cannot overflow: size_ is at most 268435455, and times 8 that is still below INT_MAX.
    const int floatBytes = size_ * 4;
    const int doubleBytes = size_ * 8;
    std::vector<unsigned char> zeros;
    // A single zero buffer serves both segments; when doubles are wanted it is sized for the
    // larger segment.
    if (creator) zeros.assign(static_cast<std::size_t>(withDouble ? doubleBytes : floatBytes), 0);

    // The name uses the current generation, and the counter moves on whether or not the segment
    // could be made. The opener passes no initial data.
    floatSegment_.reset(new MLSharedBuffer(audioSegmentName(floatKind_, linkName, generation_[0]++),
                                           creator ? zeros.data() : nullptr, floatBytes));
    // If the segment has no data, the view stays reset by release(), so valid() reports false.
    if (floatSegment_->data()) floatView_.over(floatSegment_->data(), channels, blockSize);
    if (withDouble) {
        doubleSegment_.reset(new MLSharedBuffer(audioSegmentName(doubleKind_, linkName, generation_[1]++),
                                                creator ? zeros.data() : nullptr, doubleBytes));
        if (doubleSegment_->data()) doubleView_.over(doubleSegment_->data(), channels, blockSize);
    }
    if (creator) {
        privateFloats_.allocate(channels, blockSize);
        if (withDouble) privateDoubles_.allocate(channels, blockSize);
    }
    return true;
}

// The generation counters are kept, so the next segments get new names. A zero size_ makes the
// next update with any valid size create them again.
void AudioDirection::release() {
    floatView_.reset();
    doubleView_.reset();
    privateFloats_.reset();
    privateDoubles_.reset();
    floatSegment_.reset();
    doubleSegment_.reset();
    size_ = 0;
}

// The block view is held as a member, while the lock is held by reference and must outlive the
// queue.
MidiQueue::MidiQueue(const PluginBlockView& block, bool output, MLSemaphore& lock)
    : block_(block),
      status_(output ? block::MidiOutStatus : block::MidiInStatus),
      data1_(output ? block::MidiOutData1 : block::MidiInData1),
      data2_(output ? block::MidiOutData2 : block::MidiInData2),
      delta_(output ? block::MidiOutDeltaFrames : block::MidiInDeltaFrames),
      count_(output ? block::MidiOutCount : block::MidiInCount),
      lock_(lock) {}

int MidiQueue::append(const vst::VstEvents* events, int lockTimeoutMs) { return append(events, lockTimeoutMs, nullptr); }

bool MidiQueue::put(std::int32_t count, const vst::VstMidiEvent& m) {
    // Such an entry would read as free: the reader would stop there and
    // later hand on the entries behind it as new ones.
    if (m.deltaFrames == block::kFreeQueueEntry) return false;
    // Callers keep count below kCapacity.
    const std::uint32_t entry = static_cast<std::uint32_t>(count);
    block_.set(status_, entry, static_cast<std::uint8_t>(m.midiData[0]));
    block_.set(data1_, entry, static_cast<std::uint8_t>(m.midiData[1]));
    block_.set(data2_, entry, static_cast<std::uint8_t>(m.midiData[2]));
    block_.set(delta_, entry, m.deltaFrames);
    return true;
}

int MidiQueue::append(const vst::VstEvents* events, int lockTimeoutMs, bool* locked) {
    // Cleared first, so a null list and a lock that was not taken both report false.
    if (locked) *locked = false;
    if (!events) return 0;
    // A queue whose lock is not ours is left alone (its events are dropped):
    // only a stuck or dead peer holds it that long.
    if (lock_.wait(lockTimeoutMs) != MLSemaphore::Signalled) return 0;
    if (locked) *locked = true;
    int appended = 0;
    std::int32_t count = block_.get(count_);
    // An out-of-range count is treated as a full queue. Nothing is appended then, and kCapacity is
    // written back.
    if (count < 0 || count > kCapacity) count = kCapacity;  // a count no writer makes
    // A refused event does not advance count. Events left when the queue fills are dropped.
    for (int i = 0; i < events->numEvents && count < kCapacity; ++i) {
        const vst::VstEvent* e = events->events[i];
        if (!e || e->type != vst::kVstMidiType) continue;
        if (!put(count, *reinterpret_cast<const vst::VstMidiEvent*>(e))) continue;
        ++count;
        ++appended;
    }
    block_.set(count_, count);
    lock_.release();
    return appended;
}

bool MidiQueue::appendMidi(const vst::VstMidiEvent* events, int n, int lockTimeoutMs, int* appended) {
    *appended = 0;
    if (lock_.wait(lockTimeoutMs) != MLSemaphore::Signalled) return false;
    std::int32_t count = block_.get(count_);
    if (count < 0 || count > kCapacity) count = kCapacity;
    int i = 0;
    for (; i < n && count < kCapacity; ++i)
        if (put(count, events[i])) ++count;
    *appended = i;
    block_.set(count_, count);
    lock_.release();
    return true;
}

int MidiQueue::used() const {
    const std::int32_t count = block_.get(count_);
    // Clamped like the writers' count, so a garbled value still gives a result in 0..kCapacity.
    return count < 0 ? 0 : (count > kCapacity ? kCapacity : count);
}

int MidiQueue::take(vst::VstMidiEvent* out, int lockTimeoutMs) { return take(out, lockTimeoutMs, kCapacity); }

int MidiQueue::take(vst::VstMidiEvent* out, int lockTimeoutMs, int limit) {
    // Most blocks carry no MIDI: an empty queue is left without taking its
    // lock. Entries written before the block was handed over are visible
    // here; one that a writer is adding right now waits for the next block.
    if (limit <= 0 || block_.get(delta_, 0) == block::kFreeQueueEntry) return 0;
    if (limit > kCapacity) limit = kCapacity;
    if (lock_.wait(lockTimeoutMs) != MLSemaphore::Signalled) return 0;
    int n = 0;
    while (n < limit) {
        const std::uint32_t entry = static_cast<std::uint32_t>(n);
        const std::int32_t delta = block_.get(delta_, entry);
        if (delta == block::kFreeQueueEntry) break;
        vst::VstMidiEvent& m = out[n];
        std::memset(&m, 0, sizeof(m));
        m.type = vst::kVstMidiType;
        m.byteSize = 24;
        m.deltaFrames = delta;
        m.midiData[0] = static_cast<char>(block_.get(status_, entry));
        m.midiData[1] = static_cast<char>(block_.get(data1_, entry));
        m.midiData[2] = static_cast<char>(block_.get(data2_, entry));
        // Each taken entry is freed at once, so the first entry not taken ends the queue for the
        // compaction below.
        block_.set(delta_, entry, block::kFreeQueueEntry);
        ++n;
    }
    // Entries behind the limit belong to a later take: they move to the front.
    int kept = 0;
    // This only runs when something was taken. Example: 5 entries with limit 2 move entries 2, 3
    // and 4 to 0, 1 and 2, giving kept 3. A queue taken in full stops at its free mark, or at
    // kCapacity, with kept 0.
    for (int from = n; n > 0 && from < kCapacity; ++from, ++kept) {
        const std::uint32_t src = static_cast<std::uint32_t>(from), dst = static_cast<std::uint32_t>(kept);
        const std::int32_t delta = block_.get(delta_, src);
        if (delta == block::kFreeQueueEntry) break;
        block_.set(status_, dst, block_.get(status_, src));
        block_.set(data1_, dst, block_.get(data1_, src));
        block_.set(data2_, dst, block_.get(data2_, src));
        block_.set(delta_, dst, delta);
        block_.set(delta_, src, block::kFreeQueueEntry);
    }
    // The count becomes the number of entries actually moved.
    if (n > 0) block_.set(count_, kept);
    lock_.release();
    return n;
}

MidiEventList::MidiEventList()
    : header_(sizeof(vst::VstEvents) + (MidiQueue::kCapacity + 1) * sizeof(vst::VstEvent*), 0) {
    std::memset(midi, 0, sizeof(midi));
}

// n must not exceed kCapacity + 1. The pointers refer to this object's own midi records.
void MidiEventList::set(int n) {
    vst::VstEvents* list = events();
    list->numEvents = n;
    for (int i = 0; i < n; ++i) list->events[i] = reinterpret_cast<vst::VstEvent*>(&midi[i]);
}

}  // namespace kx
