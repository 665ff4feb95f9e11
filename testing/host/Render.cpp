/*
 * Runs an input signal through the loaded plug-in block by block. For each block, the MIDI events
 * that fall inside it are delivered first, the input is copied into per-channel buffers of float
 * or double, and the outputs are copied back into a result as long as the input. Notes become
 * note-on and note-off events sorted by frame, and render picks the sample type from the process
 * call.
 */
#include "Render.h"

#include <algorithm>

namespace kxhost {

namespace {

struct TimedEvent {
    int64_t frame;
    unsigned char data[3];
};

// Channels are masked to 0 to 15, so channel 17 sends on 1. A note of length 0 has its on and off
// at the same frame, and the stable sort keeps the on first.
std::vector<TimedEvent> noteEvents(const std::vector<Note>& notes) {
    std::vector<TimedEvent> events;
    for (const Note& n : notes) {
        const unsigned char ch = static_cast<unsigned char>(n.channel & 0x0F);
        events.push_back({n.start, {static_cast<unsigned char>(0x90 | ch), static_cast<unsigned char>(n.key),
                                    static_cast<unsigned char>(n.velocity)}});
        events.push_back({n.start + n.length,
                          {static_cast<unsigned char>(0x80 | ch), static_cast<unsigned char>(n.key), 0}});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    return events;
}

template <typename T>
Audio run(TestHost& host, const Audio& input, const RenderOptions& options) {
    AEffect* e = host.effect();
    // Input channels beyond the plug-in's inputs are ignored. The pointer arrays stay valid
    // because the channel buffers are never resized.
    const int inputs = e->numInputs, outputs = e->numOutputs;
    const int64_t total = input.frames();
    const int32 block = options.blockSize;
    std::vector<std::vector<T>> in(static_cast<size_t>(inputs), std::vector<T>(static_cast<size_t>(block)));
    std::vector<std::vector<T>> out(static_cast<size_t>(outputs), std::vector<T>(static_cast<size_t>(block)));
    std::vector<void*> inPtrs, outPtrs;
    for (auto& v : in) inPtrs.push_back(v.data());
    for (auto& v : out) outPtrs.push_back(v.data());

    Audio result;
    result.sampleRate = input.sampleRate;
    result.channels.assign(static_cast<size_t>(outputs), std::vector<double>(static_cast<size_t>(total)));
    const std::vector<TimedEvent> events = noteEvents(options.notes);
    size_t nextEvent = 0;

    size_t call = 0;
    for (int64_t pos = 0; pos < total;) {
        int32 length = block;
        if (!options.blockLengths.empty())
            length = std::min(block, std::max<int32>(1, options.blockLengths[call++ % options.blockLengths.size()]));
        const int32 frames = static_cast<int32>(std::min<int64_t>(length, total - pos));
        std::vector<MidiEventRecord> midi;
        // Events at or after the input's last frame are never delivered, since no block reaches
        // them.
        while (nextEvent < events.size() && events[nextEvent].frame < pos + frames) {
            MidiEventRecord r;
            r.frame = events[nextEvent].frame;
            // An event whose frame lies before the block, such as a negative start, is sent at
            // offset 0 of the first block that reaches it.
            r.deltaFrames = static_cast<int32>(std::max<int64_t>(0, r.frame - pos));
            std::copy(events[nextEvent].data, events[nextEvent].data + 3, r.data);
            midi.push_back(r);
            ++nextEvent;
        }
        if (!midi.empty()) host.sendMidi(midi);
        for (int c = 0; c < inputs; ++c)
            for (int32 i = 0; i < frames; ++i)
                in[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                    static_cast<size_t>(c) < input.channels.size()
                        ? static_cast<T>(input.channels[static_cast<size_t>(c)][static_cast<size_t>(pos + i)])
                        : T(0);
        // Outputs are cleared every block, so the accumulating call adds onto silence.
        for (auto& v : out) std::fill(v.begin(), v.end(), T(0));
        host.process(options.call, inPtrs.data(), outPtrs.data(), frames);
        for (int c = 0; c < outputs; ++c)
            for (int32 i = 0; i < frames; ++i)
                result.channels[static_cast<size_t>(c)][static_cast<size_t>(pos + i)] =
                    out[static_cast<size_t>(c)][static_cast<size_t>(i)];
        if (options.afterBlock) options.afterBlock(pos);
        pos += frames;
    }
    return result;
}

}  // namespace

Audio render(TestHost& host, const Audio& input, const RenderOptions& options) {
    // With no plug-in, or a block size of zero or less, an empty Audio is returned.
    if (!host.effect() || options.blockSize <= 0) return Audio();
    if (options.call == ProcessCall::DoubleReplacing) return run<double>(host, input, options);
    return run<float>(host, input, options);
}

}  // namespace kxhost
