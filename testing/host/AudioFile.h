// Audio in and out of the test host: planar double samples, 32-bit float WAV
// files and raw interleaved little-endian float32 files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxhost {

struct Audio {
    double sampleRate = 44100.0;
    std::vector<std::vector<double>> channels;  // planar

    int64_t frames() const { return channels.empty() ? 0 : static_cast<int64_t>(channels[0].size()); }
};

// Writes IEEE float WAV (format 3) for ".wav", raw interleaved float32 otherwise.
bool writeAudioFile(const std::string& path, const Audio& audio, std::string* error);
// Reads 16-bit PCM or 32-bit float WAV for ".wav"; raw interleaved float32
// otherwise, with the given channel count and rate.
bool readAudioFile(const std::string& path, Audio* audio, int rawChannels, double rawRate,
                   std::string* error);

// Deterministic test signals (basic arithmetic only, identical in every build):
// "silence", "impulse", "saw" (220 Hz), "sine" (440 Hz, polynomial), "noise" (LCG).
bool makeSignal(const std::string& name, int channels, int64_t frames, double sampleRate,
                Audio* audio);

}  // namespace kxhost
