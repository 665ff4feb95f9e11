// The late audio blocks of one link, for the user's log.
//
// An episode: the tarrow did not finish a block in time, and the host's blocks
// that came while it still worked on it were passed through without waiting,
// until it had finished. The audio thread records each episode as it ends;
// another thread of the engine writes the recorded ones to the log, one line
// each, e.g.
//   "late audio block: no answer within 64 ms, that block passed through;
//    99 blocks after it (6336 frames, 143.7 ms of audio at 44100 Hz) passed through
//    without waiting until the plug-in had finished it"
// (one line). In performance mode 2, where no block waits, the line begins
// "late audio block: the plug-in was still busy with a block;".
//
// record() is a few atomic stores into a fixed ring: no lock, allocation or
// system call, for the audio thread (one recording thread at a time, as the
// host calls a plug-in's audio from one thread at a time). Episodes that find
// the ring full are summed up and reported in one line. report() allocates and
// writes the log: never on an audio thread; two threads reporting at once
// write each episode once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class LateBlockLog {
public:
    static constexpr int kCapacity = 16;

    struct Episode {
        std::int32_t waitedMs = 0;     // the one wait that ran out (0: none, performance mode 2)
        std::int32_t blocks = 0;       // blocks passed through without waiting
        std::int64_t frames = 0;       // their frames
        std::int32_t sampleRate = 0;   // Hz, for the length in ms (0: unknown)
    };

    LateBlockLog() = default;
    LateBlockLog(const LateBlockLog&) = delete;
    LateBlockLog& operator=(const LateBlockLog&) = delete;

    // [audio-thread] An episode has ended.
    void record(const Episode& episode);
    // The lines of the episodes recorded since the last call, oldest first;
    // they count as reported. [any-thread], not the audio thread.
    std::vector<std::string> takeLines();
    // Writes takeLines() to the user's log under the link's name. [any-thread],
    // not the audio thread.
    void report(const std::string& linkName);

    static std::string describe(const Episode& episode);

private:
    struct Slot {
        std::atomic<std::int32_t> waitedMs{0}, blocks{0}, sampleRate{0};
        std::atomic<std::int64_t> frames{0};
    };
    Slot slots_[kCapacity];
    std::atomic<std::uint32_t> written_{0}, read_{0};
    // Episodes that found the ring full, and their blocks.
    std::atomic<std::int32_t> lost_{0}, lostBlocks_{0};
    std::atomic<bool> reading_{false};
};

}  // namespace kx
