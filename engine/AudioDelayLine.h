// The delayed output stream of the performance modes.
//
// In performance modes the host gets, in each call, output the plug-in made of
// earlier calls. Calls may be shorter than the block size, and not all of one
// length, so that output cannot simply be copied call for call: the engine
// appends what the plug-in made (the frames of the block it processed last) to
// this line, and the host takes from the other end exactly as many frames as it
// asks for. After each append the line holds exactly `delay` frames (the block
// size, the extra latency the host is told of): the host therefore hears the
// plug-in's output stream delayed by exactly that many frames, whatever the
// sequence of call lengths (each at most the delay). When output went missing
// (a call passed through, a late reply) the gap is silence at the front; when
// more arrived than fits, the oldest frames are dropped: the delay stays.
//
// Thread use: allocated and cleared by the thread that sets the audio up while
// it holds the audio turn; appended to and taken from by the host's audio
// thread. Nothing here allocates, locks or calls the system per block.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

namespace kx {

template <typename T>
class AudioDelayLine {
public:
    // [main-thread] channels × delay frames of silence (allocates only when
    // the shape changes).
    void allocate(int channels, int delay) {
        if (channels < 0) channels = 0;
        if (delay < 0) delay = 0;
        if (channels != channels_ || delay != delay_) {
            channels_ = channels;
            delay_ = delay;
            data_.assign(static_cast<size_t>(channels) * static_cast<size_t>(delay), T(0));
        }
        clear();
    }
    // Back to delay frames of silence, as at the start of the stream.
    void clear() {
        std::fill(data_.begin(), data_.end(), T(0));
        head_ = 0;
        size_ = delay_;
    }
    int delay() const { return delay_; }
    int channels() const { return channels_; }

    // [audio-thread] Appends the first frames of each channel of from (channels
    // of them; channels the line does not have are skipped, missing ones are
    // silent), then keeps the newest delay frames.
    void append(T* const* from, int channels, int frames) {
        if (delay_ == 0) return;
        if (frames < 0) frames = 0;
        int skip = 0;
        if (frames >= delay_) {  // only the newest delay frames stay
            skip = frames - delay_;
            frames = delay_;
            head_ = 0;
            size_ = 0;
        } else if (size_ + frames > delay_) {
            const int drop = size_ + frames - delay_;
            head_ = (head_ + drop) % delay_;
            size_ -= drop;
        }
        const int tail = (head_ + size_) % delay_;
        const int first = std::min(frames, delay_ - tail);
        for (int c = 0; c < channels_; ++c) {
            T* line = channel(c);
            if (c < channels && from[c]) {
                const T* src = from[c] + skip;
                std::memcpy(line + tail, src, sizeof(T) * static_cast<size_t>(first));
                std::memcpy(line, src + first, sizeof(T) * static_cast<size_t>(frames - first));
            } else {
                std::fill(line + tail, line + tail + first, T(0));
                std::fill(line, line + (frames - first), T(0));
            }
        }
        size_ += frames;
        if (size_ < delay_) {  // output that never came: silence before what did
            const int pad = delay_ - size_;
            head_ = (head_ - pad + delay_) % delay_;
            const int atHead = std::min(pad, delay_ - head_);
            for (int c = 0; c < channels_; ++c) {
                T* line = channel(c);
                std::fill(line + head_, line + head_ + atHead, T(0));
                std::fill(line, line + (pad - atHead), T(0));
            }
            size_ = delay_;
        }
    }

    // [audio-thread] Takes the oldest frames (at most what the line holds)
    // into the first channels of to, added to what they hold when accumulate.
    void take(T* const* to, int channels, int frames, bool accumulate) {
        if (frames > size_) frames = size_;
        if (frames < 0) frames = 0;
        const int first = std::min(frames, delay_ - head_);
        for (int c = 0; c < channels && c < channels_; ++c) {
            const T* line = channel(c);
            T* out = to[c];
            if (accumulate) {
                for (int i = 0; i < first; ++i) out[i] += line[head_ + i];
                for (int i = first; i < frames; ++i) out[i] += line[i - first];
            } else {
                std::memcpy(out, line + head_, sizeof(T) * static_cast<size_t>(first));
                std::memcpy(out + first, line, sizeof(T) * static_cast<size_t>(frames - first));
            }
        }
        if (delay_ > 0) head_ = (head_ + frames) % delay_;
        size_ -= frames;
    }

private:
    T* channel(int c) { return data_.data() + static_cast<size_t>(c) * static_cast<size_t>(delay_); }
    const T* channel(int c) const { return data_.data() + static_cast<size_t>(c) * static_cast<size_t>(delay_); }

    int channels_ = 0, delay_ = 0;
    std::vector<T> data_;
    int head_ = 0;  // the oldest frame
    int size_ = 0;  // frames held
};

}  // namespace kx
