/*
 * Derives a value for every field of the shared block from the seed and the field's offset and
 * element index, writes it through the typed accessors, and later recomputes it to compare with
 * what the accessors read back. The value helpers are pure functions, so a writer and a checker
 * that share only the seed expect the same values. Both entry points walk kFields and dispatch on
 * each field's kind. The check also requires every byte outside the fields to be zero, and returns
 * mismatches as readable lines instead of asserting.
 */
#include "BlockPattern.h"

#include <cstring>
#include <sstream>

namespace kxtest {
namespace {

using kx::block::FieldInfo;
using kx::block::FieldKind;

// The final | 1 makes every byte odd and so never zero, which keeps a written field byte apart
// from an untouched gap byte. Seed 7, offset 0, k 0: 217 + 1 = 218, and | 1 gives 219.
std::uint8_t byteValue(std::uint32_t seed, std::uint32_t offset, std::uint32_t k) {
    return static_cast<std::uint8_t>(seed * 31u + offset * 7u + k * 11u + 1u) | 1u;
}
// The sum wraps to 16 bits, so the sign bit is exercised: seed 0, offset 0, i 0 gives 40000,
// stored as 40000 - 65536 = -25536.
std::int16_t int16Value(std::uint32_t seed, std::uint32_t offset, std::uint32_t i) {
    return static_cast<std::int16_t>(seed * 977u + offset * 13u + i * 3u + 40000u);
}
// Unsigned arithmetic wraps modulo 2^32 before the cast, so results cover negatives too: seed 1,
// offset 0, i 0 gives 2654435761, stored as -1640531535.
std::int32_t int32Value(std::uint32_t seed, std::uint32_t offset, std::uint32_t i) {
    return static_cast<std::int32_t>(seed * 2654435761u + offset * 40503u + i * 7919u);
}
// Results are multiples of 0.25; seed 7, offset 4, i 0 gives 2.0 + 7 - 1000.25 = -991.25.
float floatValue(std::uint32_t seed, std::uint32_t offset, std::uint32_t i) {
    return static_cast<float>(offset + i) * 0.5f + static_cast<float>(seed) - 1000.25f;
}
// Fills width - 1 letters and leaves the last byte of the slot for the terminator; letters cycle
// from (offset + seed) mod 26, so seed 0 at offset 3 starts D, E, F.
std::string textValue(std::uint32_t seed, const FieldInfo& f) {
    std::string s(f.width - 1, 'A');
    for (std::uint32_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>('A' + (f.offset + k + seed) % 26);
    return s;
}

}  // namespace

// Writes only bytes inside fields; gaps keep what they held, and checkBlockPattern expects them to
// be zero.
void writeBlockPattern(const kx::PluginBlockView& b, std::uint32_t seed) {
    using namespace kx::block;
    for (const FieldInfo& f : kFields) {
        const Field field{f.offset, f.width};
        switch (f.kind) {
        case FieldKind::Byte: b.set(ByteField{field}, byteValue(seed, f.offset, 0)); break;
        case FieldKind::Int16: b.set(Int16Field{field}, int16Value(seed, f.offset, 0)); break;
        case FieldKind::Int32: b.set(Int32Field{field}, int32Value(seed, f.offset, 0)); break;
        case FieldKind::Float32: b.set(Float32Field{field}, floatValue(seed, f.offset, 0)); break;
        case FieldKind::Text: b.setText(TextField{field}, textValue(seed, f)); break;
        case FieldKind::Bytes:
            // Each byte gets its own value keyed by k, so a shifted copy of the field would not
            // match.
            for (std::uint32_t k = 0; k < f.width; ++k) b.set(BytesField{field}, k, byteValue(seed, f.offset, k));
            break;
        case FieldKind::Int16Array:
            for (std::uint32_t i = 0; i < f.width / 2; ++i)
                b.set(Int16ArrayField{field}, i, int16Value(seed, f.offset, i));
            break;
        case FieldKind::Int32Array:
            for (std::uint32_t i = 0; i < f.width / 4; ++i)
                b.set(Int32ArrayField{field}, i, int32Value(seed, f.offset, i));
            break;
        case FieldKind::Float32Array:
            for (std::uint32_t i = 0; i < f.width / 4; ++i)
                b.set(Float32ArrayField{field}, i, floatValue(seed, f.offset, i));
            break;
        }
    }
}

std::vector<std::string> checkBlockPattern(const kx::PluginBlockView& b, std::uint32_t seed) {
    using namespace kx::block;
    std::vector<std::string> bad;
    auto report = [&](const FieldInfo& f, std::uint32_t i, const auto& want, const auto& got) {
        std::ostringstream s;
        s << f.name << " (offset " << f.offset << ", element " << i << "): expected " << want << ", found " << got;
        bad.push_back(s.str());
    };
    std::vector<bool> covered(b.size(), false);
    for (const FieldInfo& f : kFields) {
        // One flag per byte of the view; the bound on b.size() stops a field that reaches past the
        // view from indexing beyond covered.
        for (std::uint32_t k = 0; k < f.width && f.offset + k < b.size(); ++k) covered[f.offset + k] = true;
        const Field field{f.offset, f.width};
        switch (f.kind) {
        case FieldKind::Byte: {
            // Compared as int so that report prints a number; a std::uint8_t would stream as a
            // character.
            const int want = byteValue(seed, f.offset, 0), got = b.get(ByteField{field});
            if (want != got) report(f, 0, want, got);
            break;
        }
        case FieldKind::Int16: {
            const int want = int16Value(seed, f.offset, 0), got = b.get(Int16Field{field});
            if (want != got) report(f, 0, want, got);
            break;
        }
        case FieldKind::Int32: {
            const std::int32_t want = int32Value(seed, f.offset, 0), got = b.get(Int32Field{field});
            if (want != got) report(f, 0, want, got);
            break;
        }
        case FieldKind::Float32: {
            const float want = floatValue(seed, f.offset, 0), got = b.get(Float32Field{field});
            if (want != got) report(f, 0, want, got);
            break;
        }
        case FieldKind::Text: {
            const std::string want = textValue(seed, f), got = b.text(TextField{field});
            if (want != got) report(f, 0, want, got);
            break;
        }
        case FieldKind::Bytes:
            for (std::uint32_t k = 0; k < f.width; ++k) {
                const int want = byteValue(seed, f.offset, k), got = b.get(BytesField{field}, k);
                // Only the first bad element of a field is reported, so a wholly wrong array costs
                // one line.
                if (want != got) { report(f, k, want, got); break; }
            }
            break;
        case FieldKind::Int16Array:
            for (std::uint32_t i = 0; i < f.width / 2; ++i) {
                const int want = int16Value(seed, f.offset, i), got = b.get(Int16ArrayField{field}, i);
                if (want != got) { report(f, i, want, got); break; }
            }
            break;
        case FieldKind::Int32Array:
            for (std::uint32_t i = 0; i < f.width / 4; ++i) {
                const std::int32_t want = int32Value(seed, f.offset, i), got = b.get(Int32ArrayField{field}, i);
                if (want != got) { report(f, i, want, got); break; }
            }
            break;
        case FieldKind::Float32Array:
            for (std::uint32_t i = 0; i < f.width / 4; ++i) {
                const float want = floatValue(seed, f.offset, i), got = b.get(Float32ArrayField{field}, i);
                if (want != got) { report(f, i, want, got); break; }
            }
            break;
        }
    }
    // Bytes that belong to no field were never written.
    for (std::uint32_t k = 0; k < b.size(); ++k)
        if (!covered[k] && b.data()[k] != 0) {
            // Only the first nonzero gap byte is reported, and int() prints it as a number.
            std::ostringstream s;
            s << "unused byte " << k << " holds " << int(b.data()[k]);
            bad.push_back(s.str());
            break;
        }
    return bad;
}

}  // namespace kxtest
