// The processing formula of kx_effect, in float and in double. The tests check
// its output against values worked out by hand, not against this code.
#pragma once

namespace kxtest {

constexpr int kEffectNumParams = 3;  // Gain, Drive, Balance

template <typename T>
struct EffectGains {
    explicit EffectGains(const float* params)
        : gain(static_cast<T>(2) * static_cast<T>(params[0])),
          drive(static_cast<T>(params[1])),
          channel{static_cast<T>(2) - static_cast<T>(2) * static_cast<T>(params[2]),
                  static_cast<T>(2) * static_cast<T>(params[2])} {
        for (T& c : channel)
            if (c > static_cast<T>(1)) c = static_cast<T>(1);
    }
    T apply(T x, int c) const {
        const T s = x * gain;
        return (s - drive * s * s * s / static_cast<T>(3)) * channel[c];
    }
    T gain, drive, channel[2];
};

}  // namespace kxtest
