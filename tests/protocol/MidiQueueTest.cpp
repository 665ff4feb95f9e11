// The MIDI in queue of the block: a take limited to the events of one block
// hands those on in order and keeps the later ones, in order, for the next
// take, also when the writer appends between the takes.
#include "AudioExchange.h"
#include "MLProcess.h"
#include "PluginBlock.h"
#include "PluginBlockLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kx;

struct QueueFixture {
    QueueFixture() {
        static int counter = 0;
        const std::string name = "kxmq" + std::to_string(mlCurrentProcessId()) + "-" + std::to_string(counter++);
        std::memset(raw, 0, sizeof raw);
        block = PluginBlockView::overBlock(raw);
        for (std::uint32_t i = 0; i < block::kQueueEntries; ++i) block.set(block::MidiInDeltaFrames, i, block::kFreeQueueEntry);
        created = lock.create(name, false);
    }
    // Appends events numbered first, first + 1, ... (the number is the delta
    // frames, and modulo 128 the key) as the engine does.
    void append(int first, int count) {
        std::vector<vst::VstMidiEvent> midi(static_cast<size_t>(count));
        std::vector<unsigned char> list(sizeof(vst::VstEvents) + static_cast<size_t>(count) * sizeof(vst::VstEvent*));
        vst::VstEvents* events = reinterpret_cast<vst::VstEvents*>(list.data());
        events->numEvents = count;
        for (int i = 0; i < count; ++i) {
            vst::VstMidiEvent& m = midi[static_cast<size_t>(i)];
            std::memset(&m, 0, sizeof m);
            m.type = vst::kVstMidiType;
            m.byteSize = sizeof m;
            m.deltaFrames = first + i;
            m.midiData[0] = static_cast<char>(0x90);
            m.midiData[1] = static_cast<char>((first + i) % 128);
            m.midiData[2] = 100;
            events->events[i] = reinterpret_cast<vst::VstEvent*>(&m);
        }
        MidiQueue(block, false, lock).append(events, 1000);
    }
    // The numbers of the events a take returns.
    std::vector<int> take(int limit) {
        vst::VstMidiEvent out[MidiQueue::kCapacity + 1];
        const int n = MidiQueue(block, false, lock).take(out, 1000, limit);
        std::vector<int> keys;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].deltaFrames % 128, static_cast<unsigned char>(out[i].midiData[1]))
                << "an event lost its own data";
            keys.push_back(out[i].deltaFrames);
        }
        return keys;
    }
    alignas(8) unsigned char raw[block::kBlockSize];
    PluginBlockView block;
    MLSemaphore lock;
    bool created = false;
};

std::vector<int> range(int first, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(first + i);
    return v;
}

struct LimitCase {
    const char* name;
    int before;  // events of the handed-over block
    int after;   // events the host queues for the next block
};

class MidiQueueLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MidiQueueLimit, KeepsTheNextBlocksEventsInOrder) {
    const LimitCase& c = GetParam();
    QueueFixture q;
    ASSERT_TRUE(q.created);
    q.append(1, c.before);
    const int handedOver = MidiQueue(q.block, false, q.lock).used();
    EXPECT_EQ(handedOver, c.before);
    q.append(1 + c.before, c.after);
    EXPECT_EQ(q.take(handedOver), range(1, c.before));
    EXPECT_EQ(MidiQueue(q.block, false, q.lock).used(), c.after);
    // The next block's own events come after the kept ones.
    q.append(1 + c.before + c.after, 3);
    EXPECT_EQ(q.take(MidiQueue::kCapacity), range(1 + c.before, c.after + 3));
    EXPECT_EQ(MidiQueue(q.block, false, q.lock).used(), 0);
    EXPECT_EQ(q.take(MidiQueue::kCapacity), std::vector<int>());
}

INSTANTIATE_TEST_SUITE_P(Cases, MidiQueueLimit,
                         ::testing::Values(LimitCase{"none_after", 4, 0}, LimitCase{"some_after", 4, 5},
                                           LimitCase{"none_before", 0, 6}, LimitCase{"one_each", 1, 1},
                                           LimitCase{"full_queue", 300, 200}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
