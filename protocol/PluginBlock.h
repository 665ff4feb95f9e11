// Typed access to a shared plug-in data block (or to any record laid out with
// the fields of PluginBlockLayout.h) through a raw byte pointer.
//
// The view neither owns nor maps memory: whoever maps the segment keeps it
// alive while views exist. Scalars (bytes, int16, int32, float32) are read and
// written as single atomic accesses with acquire/release ordering, so a flag set
// by one thread (LinkBroken, PluginLoaded) is seen whole by another thread or
// process; larger slots (texts, VST records) are plain copies whose ordering the
// link semaphores provide.
//
// [any-thread] All members; the caller keeps to the frame rules of the link.
#pragma once

#include "PluginBlockLayout.h"

#include <cstring>
#include <string>

namespace kx {

class PluginBlockView {
public:
    PluginBlockView() = default;
    PluginBlockView(void* base, std::uint32_t size) : base_(static_cast<unsigned char*>(base)), size_(size) {}
    // A view over a whole shared plug-in data block.
    static PluginBlockView overBlock(void* base) { return PluginBlockView(base, block::kBlockSize); }

    bool valid() const { return base_ != nullptr; }
    unsigned char* data() const { return base_; }
    std::uint32_t size() const { return size_; }

    // Whether a field lies inside this view. Accessors check it too: a field
    // outside the view reads as zero and writes nothing.
    bool contains(const block::Field& f) const { return base_ && f.offset + f.width <= size_; }

    // Scalars.
    std::uint8_t get(block::ByteField f) const { return contains(f) ? __atomic_load_n(at<std::uint8_t>(f), __ATOMIC_ACQUIRE) : 0; }
    void set(block::ByteField f, std::uint8_t v) const { if (contains(f)) __atomic_store_n(at<std::uint8_t>(f), v, __ATOMIC_RELEASE); }
    bool flag(block::ByteField f) const { return get(f) != 0; }
    void setFlag(block::ByteField f, bool on) const { set(f, on ? 1 : 0); }

    std::int16_t get(block::Int16Field f) const { return contains(f) ? __atomic_load_n(at<std::int16_t>(f), __ATOMIC_ACQUIRE) : 0; }
    void set(block::Int16Field f, std::int16_t v) const { if (contains(f)) __atomic_store_n(at<std::int16_t>(f), v, __ATOMIC_RELEASE); }

    std::int32_t get(block::Int32Field f) const { return contains(f) ? __atomic_load_n(at<std::int32_t>(f), __ATOMIC_ACQUIRE) : 0; }
    void set(block::Int32Field f, std::int32_t v) const { if (contains(f)) __atomic_store_n(at<std::int32_t>(f), v, __ATOMIC_RELEASE); }
    // Sets f to desired when it holds expected, in one step that the other
    // process sees whole; returns whether it did.
    bool compareExchange(block::Int32Field f, std::int32_t expected, std::int32_t desired) const {
        return contains(f) && __atomic_compare_exchange_n(at<std::int32_t>(f), &expected, desired, false,
                                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }

    float get(block::Float32Field f) const {
        if (!contains(f)) return 0.0f;
        const std::uint32_t bits = __atomic_load_n(at<std::uint32_t>(f), __ATOMIC_ACQUIRE);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    void set(block::Float32Field f, float v) const {
        if (!contains(f)) return;
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        __atomic_store_n(at<std::uint32_t>(f), bits, __ATOMIC_RELEASE);
    }

    // Array entries (i beyond the array reads 0 and writes nothing).
    std::int16_t get(block::Int16ArrayField f, std::uint32_t i) const {
        return i < f.count() ? get(block::Int16Field{{f.offset + 2 * i, 2}}) : 0;
    }
    void set(block::Int16ArrayField f, std::uint32_t i, std::int16_t v) const {
        if (i < f.count()) set(block::Int16Field{{f.offset + 2 * i, 2}}, v);
    }
    std::int32_t get(block::Int32ArrayField f, std::uint32_t i) const { return i < f.count() ? get(f.at(i)) : 0; }
    void set(block::Int32ArrayField f, std::uint32_t i, std::int32_t v) const { if (i < f.count()) set(f.at(i), v); }
    float get(block::Float32ArrayField f, std::uint32_t i) const { return i < f.count() ? get(f.at(i)) : 0.0f; }
    void set(block::Float32ArrayField f, std::uint32_t i, float v) const { if (i < f.count()) set(f.at(i), v); }
    std::uint8_t get(block::BytesField f, std::uint32_t i) const { return (i < f.width && contains(f)) ? base_[f.offset + i] : 0; }
    void set(block::BytesField f, std::uint32_t i, std::uint8_t v) const { if (i < f.width && contains(f)) base_[f.offset + i] = v; }

    // Texts: reading stops at the first NUL or at the slot's end; writing
    // truncates to width - 1 bytes, terminates and clears the rest of the slot.
    std::string text(block::TextField f) const {
        if (!contains(f)) return std::string();
        const char* p = reinterpret_cast<const char*>(base_ + f.offset);
        const void* nul = std::memchr(p, 0, f.width);
        return std::string(p, nul ? static_cast<const char*>(nul) - p : f.width);
    }
    void setText(block::TextField f, const std::string& s) const {
        if (!contains(f)) return;
        const std::size_t n = s.size() < f.width - 1 ? s.size() : f.width - 1;
        std::memcpy(base_ + f.offset, s.data(), n);
        std::memset(base_ + f.offset + n, 0, f.width - n);
    }
    // The slot itself, for a plug-in call that writes into it (null outside the view).
    char* textSlot(block::TextField f) const { return contains(f) ? reinterpret_cast<char*>(base_ + f.offset) : nullptr; }

    // Opaque ranges: copy min(n, width) bytes in or out (nothing for a null
    // buffer or n 0); clear.
    void read(block::Field f, void* out, std::size_t n) const {
        if (contains(f) && out && n) std::memcpy(out, base_ + f.offset, n < f.width ? n : f.width);
    }
    void write(block::Field f, const void* in, std::size_t n) const {
        if (contains(f) && in && n) std::memcpy(base_ + f.offset, in, n < f.width ? n : f.width);
    }
    void clear(block::Field f) const { if (contains(f)) std::memset(base_ + f.offset, 0, f.width); }
    unsigned char* bytes(block::Field f) const { return contains(f) ? base_ + f.offset : nullptr; }

private:
    template <typename T>
    T* at(const block::Field& f) const { return reinterpret_cast<T*>(base_ + f.offset); }

    unsigned char* base_ = nullptr;
    std::uint32_t size_ = 0;
};

}  // namespace kx
