// Helpers of the fuzz targets: reading typed values off the fuzzer's bytes,
// and the process set-up every target shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kxfuzz {

// Takes values from the front of the input; past its end every value is zero.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_ - pos_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool flag() { return (byte() & 1) != 0; }
    std::uint16_t uint16() {
        const std::uint8_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    std::int32_t int32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }
    // Up to n bytes (fewer at the end of the input).
    std::vector<std::uint8_t> bytes(std::size_t n) {
        if (n > remaining()) n = remaining();
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }
    // Everything not yet taken.
    std::vector<std::uint8_t> rest() { return bytes(remaining()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Routes message boxes to a scratch log (a fuzz run must never block on one)
// and returns a link name unique to this process for the named objects a
// target makes. Called once per process; the log is removed at exit.
std::string setUpFuzzProcess();

// A scratch file path of this process (removed at exit).
std::string scratchPath(const std::string& suffix);

}  // namespace kxfuzz
