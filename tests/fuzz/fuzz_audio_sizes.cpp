// Fuzz target of the audio segment sizes: the channel counts and block size
// that the engine reads from the block (the other process mirrors them there)
// and hands to its input and output directions.
//
// Input: a byte that asks for real segments when it is 0, then per step (up to
// four) the engine's channels and block size (int32 each) and whether doubles
// travel, and the tarrow's own channels and block size (small, one byte and
// two bytes). With real segments the tarrow side creates its segments first,
// as it does, and the engine opens them with the block's counts; whatever
// views the engine then has must lie inside what it mapped.
// The size checks see the counts as read. The real segments get them bounded
// (a block size that would make more than kMaxFuzzElements samples is cut
// down to that, the channels and every count that sizes nothing are kept),
// so that no input maps or allocates more than a few hundred KB. This process makes
// both sides' segments itself, one after the other: the pause an engine's open
// makes for its peer is off. Real segments are asked for by one first byte in
// 256, so that the size checks of the other inputs run thousands of times a
// second.
#include "AudioExchange.h"
#include "FuzzInput.h"
#include "MLSharedMemory.h"

#include <cstdlib>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Samples per precision of one side's segments at most: 16 Ki, i.e. 64 KB of
// floats and 128 KB of doubles.
constexpr long long kMaxFuzzElements = 16 * 1024;

// The block size cut down so that channels * blockSize stays within
// kMaxFuzzElements; unchanged when the counts size nothing or little.
int boundedBlockSize(int channels, int blockSize) {
    if (channels <= 0 || blockSize <= 0) return blockSize;
    if (static_cast<long long>(channels) * blockSize <= kMaxFuzzElements) return blockSize;
    const long long cut = kMaxFuzzElements / channels;
    return static_cast<int>(cut > 0 ? cut : 1);
}

// Reads the first and the last sample of every channel of a view.
template <typename T>
void touch(kx::ChannelBuffers<T>& v) {
    if (!v.valid()) return;
    volatile T sink = 0;
    for (int c = 0; c < v.channels(); ++c) {
        if (v.frames() == 0) continue;
        sink = sink + v.channel(c)[0] + v.channel(c)[v.frames() - 1];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    const std::string linkName = kxfuzz::setUpFuzzProcess();
    MLSharedBuffer::setOpenPauseMs(0);
    kxfuzz::FuzzInput in(data, size);
    const bool realSegments = in.byte() == 0;

    AudioDirection engine{SegmentKind::InputFloat, SegmentKind::InputDouble};
    AudioDirection tarrow{SegmentKind::InputFloat, SegmentKind::InputDouble};
    for (int step = 0; step < 4 && in.remaining() > 0; ++step) {
        const int channels = in.int32();
        const int readBlockSize = in.int32();
        const bool withDouble = in.flag();
        const int tarrowChannels = in.byte();
        const int tarrowBlockSize = boundedBlockSize(tarrowChannels, in.uint16());

        const int readElements = audioSegmentElements(channels, readBlockSize);
        check(readElements >= 0);
        if (readElements > 0) {
            check(channels > 0 && channels <= kMaxAudioChannels && readBlockSize > 0);
            check(static_cast<long long>(channels) * readBlockSize == readElements);
            check(static_cast<long long>(readElements) * 8 <= 0x7FFFFFFFLL);
        }
        if (!realSegments) continue;

        const int blockSize = boundedBlockSize(channels, readBlockSize);
        const int elements = audioSegmentElements(channels, blockSize);
        check(elements <= kMaxFuzzElements);

        tarrow.update(linkName, tarrowChannels, tarrowBlockSize, withDouble, true);
        const int previous = engine.size();
        const bool replaced = engine.update(linkName, channels, blockSize, withDouble, false);
        check(replaced == (elements > 0 && elements != previous));
        check(engine.size() == (replaced ? elements : previous));
        if (replaced && engine.view<float>().valid()) {
            check(engine.view<float>().channels() == channels && engine.view<float>().frames() == blockSize);
            // Opened over the tarrow's segment of this generation: the engine's
            // view never reaches beyond it.
            if (tarrow.view<float>().valid() && tarrow.generation(SegmentKind::InputFloat) ==
                                               engine.generation(SegmentKind::InputFloat))
                check(elements <= tarrow.size());
        }
        touch(engine.view<float>());
        touch(engine.view<double>());
    }
    return 0;
}
