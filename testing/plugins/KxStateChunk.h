// The chunk format of kx_state, shared with the tests.
//
// A chunk is a header that encodes the plug-in's parameters, followed by
// filler bytes that depend on the header, cut or extended to the configured
// size. All fields are little-endian.
//   0  'KXST'  4  version (1)  8  size  12  isPreset  16  program  20  number of floats
//   24 the floats (4 for a preset, 8 for a bank), then the filler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kxtest {

constexpr int kStateNumParams = 4;
constexpr int kStateNumPrograms = 2;
constexpr std::uint32_t kStateMagic = 0x5453584B;  // "KXST" in memory order
// Chooses the size of kx_state's chunks: effVendorSpecific(kStateSetChunkSize, size).
constexpr std::int32_t kStateSetChunkSize = 0x4B58737A;  // 'KXsz'
// Makes kx_state crash (a segmentation fault) in its next audio block:
// effCanDo with this text, answered 1.
constexpr const char kStateCrashInNextBlock[] = "kxStateCrashInNextBlock";

// 32-bit FNV-1a, to compare chunks across processes by a short record.
inline std::uint32_t fnv1a(const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

inline void putU32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4 && at + i < out.size(); ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint32_t getU32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Builds a chunk of exactly size bytes for the given floats.
inline std::vector<unsigned char> makeStateChunk(std::size_t size, bool isPreset, int program,
                                                 const float* values, int count) {
    std::vector<unsigned char> out(size);
    putU32(out, 0, kStateMagic);
    putU32(out, 4, 1);
    putU32(out, 8, static_cast<std::uint32_t>(size));
    putU32(out, 12, isPreset ? 1 : 0);
    putU32(out, 16, static_cast<std::uint32_t>(program));
    putU32(out, 20, static_cast<std::uint32_t>(count));
    std::uint32_t seed = 0x9E3779B9u;
    for (int i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        putU32(out, 24 + 4 * i, bits);
        seed = (seed ^ bits) * 16777619u;
    }
    for (std::size_t i = 24 + 4 * static_cast<std::size_t>(count); i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = static_cast<unsigned char>(seed >> 24);
    }
    return out;
}

}  // namespace kxtest
