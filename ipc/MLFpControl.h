// The floating-point mode of the calling thread that audio depends on: the
// SSE control bits flush-to-zero (FTZ), denormals-are-zero (DAZ) and the
// rounding mode, as a host sets them on its audio thread. Both bitnesses of
// both systems do all float arithmetic in SSE (the trees build with
// -msse2 -mfpmath=sse), so these bits decide the results bit for bit.
// Reading and writing MXCSR are plain instructions, never system calls.
#pragma once

#include <cstdint>

namespace mlfp {

inline constexpr std::uint32_t kDenormalsAreZero = 0x0040;
inline constexpr std::uint32_t kRoundingMask = 0x6000;  // 0 nearest, 0x2000 down, 0x4000 up, 0x6000 toward zero
inline constexpr std::uint32_t kFlushToZero = 0x8000;
inline constexpr std::uint32_t kModeMask = kDenormalsAreZero | kRoundingMask | kFlushToZero;

inline std::uint32_t readControl() {
    std::uint32_t csr = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
    return csr;
}

inline void writeControl(std::uint32_t csr) { __asm__ __volatile__("ldmxcsr %0" : : "m"(csr)); }

// FTZ, DAZ and rounding of the calling thread. [any-thread]
inline std::uint32_t currentMode() { return readControl() & kModeMask; }

// Sets FTZ, DAZ and rounding of the calling thread to those of mode (other
// bits of mode are ignored; exception masks and flags stay). [any-thread]
inline void applyMode(std::uint32_t mode) {
    writeControl((readControl() & ~kModeMask) | (mode & kModeMask));
}

}  // namespace mlfp
