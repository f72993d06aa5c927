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
    // Two-bit call for c copies of allele 1: 2 -> 00, 1 -> 10, 0 -> 11;
    // missing -> 01. Four individuals make one byte of each row.
    static constexpr uint8_t kCall[3] = {3, 2, 0};
    const int64_t bytes = (n_ + 3) / 4;
    const size_t m = static_cast<size_t>(m_);
    for (int64_t b = 0; b < bytes; ++b) {
        const int64_t i0 = 4 * b, members = n_ - i0 < 4 ? n_ - i0 : 4;
        const int32_t* rows[4];
        const uint8_t* masks[4];
        for (int64_t q = 0; q < 4; ++q) {
            const int64_t i = q < members ? i0 + q : i0;
            rows[q] = codes_ + static_cast<size_t>(i) * m;
            masks[q] = missing_ != nullptr ? missing_ + static_cast<size_t>(i) * m : nullptr;
        }
        uint8_t* column = out + b;
        for (int64_t j = j0; j < j1; ++j) {
            const size_t k = static_cast<size_t>(markers[j]);
            unsigned byte = 0;
            for (int64_t q = 0; q < members; ++q) {
                unsigned call = 1;
                if (masks[q] == nullptr || masks[q][k] == 0) {
                    const int32_t c = rows[q][k];
                    if (static_cast<uint32_t>(c) > 2u) {
                        failure->individual = i0 + q;
                        failure->marker = j;
                        std::snprintf(failure->message, sizeof failure->message,
                                      "code %d is not a genotype code 0, 1 or 2", static_cast<int>(c));
                        return false;
                    }
                    call = kCall[c];
                }
                byte |= call << (2 * q);
            }
            column[static_cast<size_t>(j) * static_cast<size_t>(bytes)] = static_cast<uint8_t>(byte);
        }
    }
    return true;
}

}  // namespace data
}  // namespace talvo
