// Gathering and tallying the rows of a block (block_rows.h).
#include "block_rows.h"

#include <cstring>

namespace talvo {
namespace data {

namespace {

constexpr uint64_t kLowBits = 0x5555555555555555ULL;

inline uint64_t word_at(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Set bits of w, inline (baseline x86-64 has no popcount instruction, and
// the builtin would call a library routine).
inline int64_t ones(uint64_t w) {
    w = w - ((w >> 1) & 0x5555555555555555ULL);
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return static_cast<int64_t>((w * 0x0101010101010101ULL) >> 56);
}

}  // namespace

int64_t selected_stride(int64_t n) { return ((n + 3) / 4 + 31) / 32 * 32; }

void select_row(const uint8_t* source, const int64_t* selection, int64_t n, uint8_t* out, int64_t stride) {
    const int64_t bytes = (n + 3) / 4;
    if (selection == nullptr) {
        std::memcpy(out, source, static_cast<size_t>(bytes));
        // Bits past the last individual hold whatever the file has: cleared.
        if (n % 4 != 0) out[bytes - 1] = static_cast<uint8_t>(out[bytes - 1] & ((1u << (2 * (n % 4))) - 1u));
    } else {
        int64_t r = 0;
        for (int64_t b = 0; b < bytes; ++b) {
            unsigned byte = 0;
            for (int q = 0; q < 4 && r < n; ++q, ++r) {
                const int64_t s = selection[r];
                byte |= ((source[s >> 2] >> ((s & 3) * 2)) & 3u) << (2 * q);
            }
            out[b] = static_cast<uint8_t>(byte);
        }
    }
    if (stride > bytes) std::memset(out + bytes, 0, static_cast<size_t>(stride - bytes));
}

MarkerTally tally_row(const uint8_t* row, int64_t n, bool want_first_missing) {
    // Call i is bits 2i (low) and 2i + 1 (high) of the row: the value
    // low + 2 high is 0 (two copies of allele 1), 1 (missing), 2 (one copy)
    // or 3 (none). Padding past the last individual is 0 and is not counted.
    MarkerTally t;
    const int64_t bytes = (n + 3) / 4;
    int64_t b = 0;
    for (; b < bytes; b += 8) {
        uint64_t w;
        if (b + 8 <= bytes) {
            w = word_at(row + b);
        } else {
            w = 0;
            std::memcpy(&w, row + b, static_cast<size_t>(bytes - b));
        }
        const uint64_t low = w & kLowBits, high = (w >> 1) & kLowBits;
        const uint64_t missing = low & ~high;
        t.missing += ones(missing);
        t.het += ones(high & ~low);
        t.hom2 += ones(low & high);
        if (want_first_missing && t.first_missing < 0 && missing != 0)
            t.first_missing = b * 4 + __builtin_ctzll(missing) / 2;
    }
    t.hom1 = n - t.missing - t.het - t.hom2;
    return t;
}

}  // namespace data
}  // namespace talvo
