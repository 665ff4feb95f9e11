/*
 * Converts between the host's planar double Audio and byte files, choosing the format by a
 * case-insensitive ".wav" suffix: IEEE float WAV or raw interleaved float32 on write, and 16-bit
 * PCM or 32-bit float WAV or raw float32 on read. Every multi-byte value goes through put16/put32
 * and get16/get32 as little-endian whatever the machine's byte order, and float bits move through
 * memcpy. makeSignal fills an Audio with test signals made from integer and plain floating
 * arithmetic.
 */
#include "AudioFile.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kxhost {

namespace {

// Lower-cases only the path's characters before comparing, so the suffix must be given in lower
// case; "x.WAV" matches ".wav".
bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

void put16(std::vector<unsigned char>& b, uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<unsigned char>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Little-endian reads: get32 of the bytes 01 02 03 04 gives 0x04030201.
uint32_t get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t get32(const unsigned char* p) { return get16(p) | (get16(p + 2) << 16); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Frame-major order, each channel's sample of a frame before the next frame: stereo gives L0 R0 L1
// R1. The frame count comes from the first channel, so every other channel must hold at least that
// many samples.
std::vector<unsigned char> interleavedFloats(const Audio& audio) {
    std::vector<unsigned char> out;
    const int64_t frames = audio.frames();
    out.reserve(static_cast<size_t>(frames * audio.channels.size() * 4));
    for (int64_t i = 0; i < frames; ++i)
        for (const auto& ch : audio.channels) {
            const float f = static_cast<float>(ch[static_cast<size_t>(i)]);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put32(out, bits);
        }
    return out;
}

}  // namespace

bool writeAudioFile(const std::string& path, const Audio& audio, std::string* error) {
    // The File deleter closes the stream on every return path.
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    const std::vector<unsigned char> data = interleavedFloats(audio);
    std::vector<unsigned char> header;
    // Any other name gets no header; writing the empty header succeeds with a count of zero.
    if (endsWith(path, ".wav")) {
        const uint32_t channels = static_cast<uint32_t>(audio.channels.size());
        const uint32_t rate = static_cast<uint32_t>(audio.sampleRate);
        header.insert(header.end(), {'R', 'I', 'F', 'F'});
        // The RIFF size counts what follows it: 4 for "WAVE", 24 for the fmt chunk, 8 for the data
        // chunk header, plus the samples.
        put32(header, static_cast<uint32_t>(36 + data.size()));
        header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put32(header, 16);
        put16(header, 3);  // IEEE float
        put16(header, channels);
        put32(header, rate);
        // Byte rate and block align for 4-byte samples: stereo at 44100 Hz gives 352800 and 8.
        put32(header, rate * channels * 4);
        put16(header, channels * 4);
        put16(header, 32);
        header.insert(header.end(), {'d', 'a', 't', 'a'});
        put32(header, static_cast<uint32_t>(data.size()));
    }
    if (std::fwrite(header.data(), 1, header.size(), f.get()) != header.size() ||
        std::fwrite(data.data(), 1, data.size(), f.get()) != data.size()) {
        if (error) *error = "write failed for " + path;
        return false;
    }
    return true;
}

bool readAudioFile(const std::string& path, Audio* audio, int rawChannels, double rawRate,
                   std::string* error) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);

    // The defaults describe a raw file, float32 with the caller's channel count and rate; a WAV's
    // fmt chunk replaces them.
    int channels = rawChannels, bits = 32, format = 3;
    double rate = rawRate;
    const unsigned char* data = bytes.data();
    size_t dataSize = bytes.size();
    if (endsWith(path, ".wav")) {
        if (bytes.size() < 12 || std::memcmp(data, "RIFF", 4) || std::memcmp(data + 8, "WAVE", 4)) {
            if (error) *error = path + " is not a WAV file";
            return false;
        }
        size_t at = 12;
        bool haveFormat = false, haveData = false;
        // Walks the chunks after the 12-byte RIFF header; a chunk whose size runs past the end
        // stops the walk, and a later chunk of the same kind replaces an earlier one.
        while (at + 8 <= bytes.size()) {
            const uint32_t size = get32(&bytes[at + 4]);
            const unsigned char* body = &bytes[at + 8];
            if (size > bytes.size() - at - 8) break;
            if (!std::memcmp(&bytes[at], "fmt ", 4) && size >= 16) {
                format = static_cast<int>(get16(body));
                channels = static_cast<int>(get16(body + 2));
                rate = get32(body + 4);
                bits = static_cast<int>(get16(body + 14));
                haveFormat = true;
            } else if (!std::memcmp(&bytes[at], "data", 4)) {
                data = body;
                dataSize = size;
                haveData = true;
            }
            // An odd-sized chunk is followed by a pad byte: a 9-byte chunk advances by 8 + 9 + 1 =
            // 18.
            at += 8 + size + (size & 1);
        }
        if (!haveFormat || !haveData || channels <= 0 ||
            !((format == 3 && bits == 32) || (format == 1 && bits == 16))) {
            if (error) *error = path + ": only 16-bit PCM and 32-bit float WAV files are read";
            return false;
        }
    }
    // Only a raw file can fail here, since a WAV's count was checked above; rawChannels must be
    // positive.
    if (channels <= 0) {
        if (error) *error = "channel count needed for raw file " + path;
        return false;
    }
    const size_t frameBytes = static_cast<size_t>(channels) * static_cast<size_t>(bits / 8);
    // Trailing bytes that do not fill a frame are dropped: 16-bit stereo has 4-byte frames, so
    // 1002 bytes give 250 frames.
    const size_t frames = dataSize / frameBytes;
    audio->sampleRate = rate;
    audio->channels.assign(static_cast<size_t>(channels), std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const unsigned char* p = data + i * frameBytes + static_cast<size_t>(c) * (bits / 8);
            double v;
            if (bits == 16) {
                // Signed 16-bit scaled by 32768: -32768 gives -1.0 and 32767 just under 1.0.
                v = static_cast<int16_t>(get16(p)) / 32768.0;
            } else {
                const uint32_t u = get32(p);
                float fv;
                std::memcpy(&fv, &u, 4);
                v = fv;
            }
            audio->channels[static_cast<size_t>(c)][i] = v;
        }
    return true;
}

bool makeSignal(const std::string& name, int channels, int64_t frames, double sampleRate,
                Audio* audio) {
    // The rate and sizes are set before the name is checked, so an unknown name returns false with
    // audio already resized; with zero frames or channels the name is never checked and any name
    // returns true.
    audio->sampleRate = sampleRate;
    audio->channels.assign(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames)));
    // A fixed seed makes noise the same on every call; the channels of a frame take successive
    // values of one sequence.
    uint32_t seed = 22222;
    double phase = 0;
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            double v = 0;
            if (name == "silence") {
                v = 0;
            } else if (name == "impulse") {
                v = i == 0 ? 1.0 : 0.0;
            } else if (name == "saw") {
                // p counts 220 Hz periods; its fractional part rises from 0 to 1 and maps to
                // -0.5..0.5. At 44100 Hz, frame 100 gives p about 0.499 and v about -0.001.
                const double p = static_cast<double>(i) * 220.0 / sampleRate;
                v = 0.5 * (2.0 * (p - static_cast<double>(static_cast<int64_t>(p))) - 1.0);
            } else if (name == "sine") {
                // Bhaskara-style parabola pair, close to a sine and exact in every build.
                const double x = 2.0 * phase - 1.0;  // -1..1 over one period
                // 2x(1 - |x|) is 0 at x = -1, 0 and 1, -0.5 at x = -0.5 and 0.5 at x = 0.5; odd
                // channels are inverted.
                v = 0.5 * 4.0 * x * (1.0 - (x < 0 ? -x : x)) * (c % 2 ? -1.0 : 1.0);
            } else if (name == "noise") {
                seed = seed * 1664525u + 1013904223u;
                // seed >> 8 keeps 24 bits, 0 to 16777215; dividing by 8388608 gives 0 to just
                // under 2, so v lies in -0.5..0.5.
                v = 0.5 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
            } else {
                return false;
            }
            audio->channels[static_cast<size_t>(c)][static_cast<size_t>(i)] = v;
        }
        // The phase advances once per frame, shared by all channels, and wraps to stay in 0..1.
        phase += 440.0 / sampleRate;
        if (phase >= 1.0) phase -= 1.0;
    }
    return true;
}

}  // namespace kxhost
