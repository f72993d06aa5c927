// In-memory codes packed into rows (memory_rows.h).
#include "memory_rows.h"

#include <cstdio>

namespace talvo {
namespace data {

bool MemoryRows::read(const int64_t* markers, int64_t count, uint8_t* out, Failure* failure) {
    // Runs of kRun markers, so that the rows being written stay in the
    // caches while every individual's codes of the run are read.
    constexpr int64_t kRun = 64;
    for (int64_t j0 = 0; j0 < count; j0 += kRun) {
        const int64_t j1 = count - j0 < kRun ? count : j0 + kRun;
        if (!pack_run(markers, j0, j1, out, failure)) return false;
    }
    return true;
}

bool MemoryRows::pack_run(const int64_t* markers, int64_t j0, int64_t j1, uint8_t* out, Failure* failure) const {
    const int64_t bytes = (n_ + 3) / 4;
    const size_t m = static_cast<size_t>(m_);
    const int64_t len = j1 - j0;
    bool consecutive = true;
    for (int64_t j = j0 + 1; j < j1; ++j) consecutive = consecutive && markers[j] == markers[j - 1] + 1;
    const size_t k0 = static_cast<size_t>(markers[j0]);
    for (int64_t b = 0; b < bytes; ++b) {
        const int64_t i0 = 4 * b, members = n_ - i0 < 4 ? n_ - i0 : 4;
        uint8_t packed[64] = {};
        for (int64_t q = 0; q < members; ++q) {
            const int32_t* row = codes_ + static_cast<size_t>(i0 + q) * m;
            const uint8_t* mask = missing_ != nullptr ? missing_ + static_cast<size_t>(i0 + q) * m : nullptr;
            int32_t codes[64];
            uint8_t gone[64];
            for (int64_t t = 0; t < len; ++t) {
                const size_t k = consecutive ? k0 + static_cast<size_t>(t) : static_cast<size_t>(markers[j0 + t]);
                codes[t] = row[k];
                gone[t] = static_cast<uint8_t>((mask != nullptr && mask[k] != 0) | (use_code_ && row[k] == missing_code_));
            }
            // Two-bit call for c copies of allele 1: 3 - c - [c = 2], that is
            // 2 -> 00, 1 -> 10, 0 -> 11; missing -> 01. In unsigned steps: a
            // code outside 0..2 (refused below) must not overflow on the way.
            uint32_t bad = 0;
            for (int64_t t = 0; t < len; ++t) {
                const int32_t c = codes[t];
                const uint32_t call = gone[t] != 0 ? 1u : 3u - static_cast<uint32_t>(c) - (c == 2 ? 1u : 0u);
                bad |= static_cast<uint32_t>(gone[t] == 0 && static_cast<uint32_t>(c) > 2u);
                packed[t] = static_cast<uint8_t>(packed[t] | (call & 3u) << (2 * q));
            }
            if (bad != 0) {
                for (int64_t t = 0; t < len; ++t) {
                    if (gone[t] != 0 || static_cast<uint32_t>(codes[t]) <= 2u) continue;
                    failure->individual = i0 + q;
                    failure->marker = j0 + t;
                    std::snprintf(failure->message, sizeof failure->message,
                                  "code %d is not a genotype code 0, 1 or 2", static_cast<int>(codes[t]));
                    return false;
                }
            }
        }
        uint8_t* column = out + b;
        for (int64_t t = 0; t < len; ++t) column[static_cast<size_t>(j0 + t) * static_cast<size_t>(bytes)] = packed[t];
    }
    return true;
}

}  // namespace data
}  // namespace talvo
