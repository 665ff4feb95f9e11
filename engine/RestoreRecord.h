// What a restarted plug-in needs to be put back where the host left it
// (RESTART_AFTER_CRASH): the sample rate, block size, precision and speaker
// arrangements the host set, the last chunk it set or got, the program, and
// the parameter values it set after that chunk, in order.
//
// The host's threads write it as they call; a restart reads a snapshot. One
// lock guards it, held for a copy at most; setParameter takes it also when
// the host calls it from its audio thread (a few copies of memory, no
// allocation while a parameter's entry exists).
#pragma once

#include "VstAbi.h"

#include <cstdint>
#include <mutex>
#include <vector>

class RestoreRecord {
public:
    // A parameter the host set, with the program it set last before it (-1:
    // none since the chunk).
    struct Parameter {
        std::int32_t program;
        std::int32_t index;
        float value;
    };
    struct Snapshot {
        bool hasSampleRate = false, hasBlockSize = false, hasPrecision = false, hasArrangement = false;
        float sampleRate = 0.0f;
        std::int32_t blockSize = 0, precision = 0;
        // The arrangements as the host gave them (empty: none given).
        std::vector<unsigned char> arrangement[2];
        std::vector<unsigned char> chunk;  // empty: none
        bool chunkIsPreset = false;
        // The program the host set last before the chunk (-1: none): a
        // preset chunk belongs to it.
        std::int32_t programBeforeChunk = -1;
        // The program the host set last after the chunk (-1: none).
        std::int32_t programAfterChunk = -1;
        std::vector<Parameter> parameters;
        std::uint64_t version = 0;  // changes with every record
    };

    // [any-thread] The host's calls.
    void sampleRate(float rate);
    void blockSize(std::int32_t frames);
    void precision(std::int32_t precision);
    void arrangement(const vst::VstSpeakerArrangement* input, const vst::VstSpeakerArrangement* output);
    void chunk(const unsigned char* data, std::size_t size, bool isPreset);
    void program(std::int32_t program);
    // [any-thread], also the audio thread.
    void parameter(std::int32_t index, float value);

    Snapshot snapshot() const;
    // Runs f under the record's lock when nothing was recorded since the
    // snapshot of that version; whether it ran.
    template <typename F>
    bool ifUnchangedSince(std::uint64_t version, F f) {
        std::lock_guard<std::mutex> guard(lock_);
        if (state_.version != version) return false;
        f();
        return true;
    }

private:
    mutable std::mutex lock_;
    Snapshot state_;
    std::int32_t lastProgram_ = -1;
};
