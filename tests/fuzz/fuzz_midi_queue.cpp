// Fuzz target of the MIDI queues of the block: the counts and entries are what
// the other process wrote. Both queues are taken (as the engine takes the
// plug-in's output and the tarrow the host's input), then events are appended
// and taken again, under a real named queue lock.
//
// Input: the bytes of both queues as they lie in the block (status, data and
// delta arrays and count of the input queue, then of the output queue), then a
// list of events to append: a count byte, and per event a type byte, three
// MIDI bytes and the delta frames.
#include "AudioExchange.h"
#include "FuzzInput.h"
#include "LinkNames.h"
#include "MLSemaphore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

MLSemaphore& queueLock() {
    static MLSemaphore* lock = [] {
        MLSemaphore* s = new MLSemaphore;
        if (!s->create("sem" + std::to_string(kx::kSemMidiInLock) + kxfuzz::setUpFuzzProcess(), false) ||
            !s->isValid())
            std::abort();
        std::atexit([] { queueLock().close(); });
        return s;
    }();
    return *lock;
}

// Every used entry, from 0 on, became free; the count is 0 when any was taken.
void checkTaken(const kx::PluginBlockView& block, const kx::block::MidiQueueLayout& q, int taken,
                const vst::VstMidiEvent* events) {
    check(taken >= 0 && taken <= kx::MidiQueue::kCapacity);
    for (int i = 0; i < taken; ++i) {
        check(block.get(q.deltaFrames, static_cast<std::uint32_t>(i)) == kx::block::kFreeQueueEntry);
        check(events[i].type == vst::kVstMidiType && events[i].byteSize == 24);
    }
    if (taken > 0) check(block.get(q.count) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    MLSemaphore& lock = queueLock();
    kxfuzz::FuzzInput in(data, size);

    std::vector<unsigned char> blockBytes(block::kBlockSize, 0);
    const PluginBlockView b = PluginBlockView::overBlock(blockBytes.data());
    const std::uint32_t first = block::MidiInStatus.offset;
    const std::uint32_t last = block::MidiOutCount.end();
    const std::vector<std::uint8_t> queues = in.bytes(last - first);
    std::copy(queues.begin(), queues.end(), blockBytes.begin() + first);

    std::unique_ptr<vst::VstMidiEvent[]> out(new vst::VstMidiEvent[MidiQueue::kCapacity]);
    MidiQueue input(b, false, lock), output(b, true, lock);
    checkTaken(b, block::kMidiInQueue, input.take(out.get(), 0), out.get());
    checkTaken(b, block::kMidiOutQueue, output.take(out.get(), 0), out.get());

    // Events a host or plug-in hands over: MIDI and other types, some null.
    const int n = in.byte() * 3;
    std::vector<vst::VstMidiEvent> records(static_cast<std::size_t>(n));
    std::vector<unsigned char> list(sizeof(vst::VstEvents) + static_cast<std::size_t>(n) * sizeof(vst::VstEvent*), 0);
    vst::VstEvents* events = reinterpret_cast<vst::VstEvents*>(list.data());
    events->numEvents = n;
    for (int i = 0; i < n; ++i) {
        vst::VstMidiEvent& m = records[static_cast<std::size_t>(i)];
        const std::uint8_t type = in.byte();
        m.type = type < 200 ? static_cast<vst::int32>(vst::kVstMidiType) : static_cast<vst::int32>(type);
        m.byteSize = sizeof m;
        for (int k = 0; k < 3; ++k) m.midiData[k] = static_cast<char>(in.byte());
        m.deltaFrames = in.int32();
        events->events[i] = type == 255 ? nullptr : reinterpret_cast<vst::VstEvent*>(&m);
    }
    for (MidiQueue* q : {&input, &output}) {
        const block::MidiQueueLayout& layout = q == &input ? block::kMidiInQueue : block::kMidiOutQueue;
        const std::int32_t before = b.get(layout.count);
        const int appended = q->append(events, 0);
        check(appended >= 0 && appended <= n && appended <= MidiQueue::kCapacity);
        const std::int32_t after = b.get(layout.count);
        check(after >= 0 && after <= MidiQueue::kCapacity);
        if (before >= 0 && before <= MidiQueue::kCapacity) check(after == before + appended);
        checkTaken(b, layout, q->take(out.get(), 0), out.get());
    }
    // Over a clean queue, the events taken are the MIDI events appended, in
    // order, up to the capacity; twice, so that what a round leaves behind
    // shows in the next.
    std::vector<unsigned char> cleanBytes(block::kBlockSize, 0);
    const PluginBlockView clean = PluginBlockView::overBlock(cleanBytes.data());
    for (std::uint32_t i = 0; i < block::kMidiOutQueue.deltaFrames.count(); ++i) {
        clean.set(block::kMidiInQueue.deltaFrames, i, block::kFreeQueueEntry);
        clean.set(block::kMidiOutQueue.deltaFrames, i, block::kFreeQueueEntry);
    }
    MidiQueue cleanQueue(clean, true, lock);
    for (int round = 0; round < 2; ++round) {
        const int skip = round == 0 ? 0 : n / 2;
        events->numEvents = n - skip;
        vst::VstEvents* listed = events;
        std::vector<unsigned char> shifted;
        if (skip > 0) {
            shifted.assign(list.size(), 0);
            listed = reinterpret_cast<vst::VstEvents*>(shifted.data());
            listed->numEvents = n - skip;
            for (int i = skip; i < n; ++i) listed->events[i - skip] = events->events[i];
        }
        const int appended = cleanQueue.append(listed, 0);
        const int taken = cleanQueue.take(out.get(), 0);
        check(taken == appended);
        int k = 0;
        for (int i = skip; i < n && k < taken; ++i) {
            const vst::VstEvent* e = events->events[i];
            if (!e || e->type != vst::kVstMidiType) continue;
            const vst::VstMidiEvent* m = reinterpret_cast<const vst::VstMidiEvent*>(e);
            if (m->deltaFrames == block::kFreeQueueEntry) continue;  // cannot travel
            check(out[k].deltaFrames == m->deltaFrames);
            check(std::memcmp(out[k].midiData, m->midiData, 3) == 0);
            ++k;
        }
        check(k == taken);
    }
    events->numEvents = n;

    // The lock is free again after every call.
    check(lock.wait(0) == MLSemaphore::Signalled);
    lock.release();
    return 0;
}
