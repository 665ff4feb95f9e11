/*
 * A fixed ring of late-block episodes with one writer and one reader. record() fills the slot at
 * written_ and publishes it, and takeLines() turns the slots from read_ up to written_ into lines
 * with describe() and then frees them. Episodes that find the ring full only add to the lost
 * counters, which takeLines() clears into one summary line. report() sends the lines to the log.
 */
#include "LateBlockLog.h"

#include "MLLog.h"

#include <cstdio>

namespace kx {

void LateBlockLog::record(const Episode& episode) {
    const std::uint32_t at = written_.load(std::memory_order_relaxed);
    // The counters are unsigned and wrap, so at minus read_ is the number of unread slots even
    // after 2^32 episodes. For example, written 20 and read 4 give 16, which means the ring is
    // full.
    if (at - read_.load(std::memory_order_acquire) >= static_cast<std::uint32_t>(kCapacity)) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        lostBlocks_.fetch_add(episode.blocks, std::memory_order_relaxed);
        return;
    }
    // The slot index stays continuous across the counter's wrap because 2^32 is a multiple of 16.
    Slot& slot = slots_[at % kCapacity];
    slot.waitedMs.store(episode.waitedMs, std::memory_order_relaxed);
    slot.blocks.store(episode.blocks, std::memory_order_relaxed);
    slot.frames.store(episode.frames, std::memory_order_relaxed);
    slot.sampleRate.store(episode.sampleRate, std::memory_order_relaxed);
    // This release store pairs with the acquire load in takeLines(), so a slot's fields are
    // visible before the reader counts that slot.
    written_.store(at + 1, std::memory_order_release);
}

std::vector<std::string> LateBlockLog::takeLines() {
    std::vector<std::string> lines;
    // read_ is advanced by a plain store, so two readers at once would log the same slots twice.
    if (reading_.exchange(true, std::memory_order_acquire)) return lines;  // another thread reports them
    const std::uint32_t end = written_.load(std::memory_order_acquire);
    std::uint32_t at = read_.load(std::memory_order_relaxed);
    for (; at != end; ++at) {
        const Slot& slot = slots_[at % kCapacity];
        Episode e;
        e.waitedMs = slot.waitedMs.load(std::memory_order_relaxed);
        e.blocks = slot.blocks.load(std::memory_order_relaxed);
        e.frames = slot.frames.load(std::memory_order_relaxed);
        e.sampleRate = slot.sampleRate.load(std::memory_order_relaxed);
        lines.push_back(describe(e));
    }
    // read_ is released only after every slot has been copied, so record() cannot overwrite a slot
    // that is still being read.
    read_.store(at, std::memory_order_release);
    const std::int32_t lost = lost_.exchange(0, std::memory_order_relaxed);
    const std::int32_t lostBlocks = lostBlocks_.exchange(0, std::memory_order_relaxed);
    if (lost > 0)
        lines.push_back("late audio blocks: " + std::to_string(lost) + " more episodes (" + std::to_string(lostBlocks) +
                        " blocks passed through without waiting) came too fast to be logged one by one");
    reading_.store(false, std::memory_order_release);
    return lines;
}

void LateBlockLog::report(const std::string& linkName) {
    const std::vector<std::string> lines = takeLines();
    if (!lines.empty()) mlLogLines(linkName.c_str(), lines);
}

std::string LateBlockLog::describe(const Episode& e) {
    char start[96], length[64] = "";
    if (e.waitedMs > 0)
        std::snprintf(start, sizeof(start), "no answer within %d ms, that block passed through", static_cast<int>(e.waitedMs));
    else
        std::snprintf(start, sizeof(start), "the plug-in was still busy with a block");
    // For example, 6336 frames at 44100 Hz gives 143.7 ms. A sample rate of 0 leaves the length
    // empty.
    if (e.sampleRate > 0)
        std::snprintf(length, sizeof(length), ", %.1f ms of audio at %d Hz",
                      static_cast<double>(e.frames) * 1000.0 / static_cast<double>(e.sampleRate),
                      static_cast<int>(e.sampleRate));
    char line[320];
    std::snprintf(line, sizeof(line),
                  "late audio block: %s; %d block%s after it (%lld frames%s) passed through without waiting until the "
                  "plug-in had finished it",
                  start, static_cast<int>(e.blocks), e.blocks == 1 ? "" : "s", static_cast<long long>(e.frames), length);
    return line;
}

}  // namespace kx
