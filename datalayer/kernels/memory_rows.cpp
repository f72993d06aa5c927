// In-memory codes packed into rows (memory_rows.h).
#include "memory_rows.h"

#include <cstdio>
#include <cstring>

namespace talvo {
namespace data {

bool MemoryRows::read(const int64_t* markers, int64_t count, uint8_t* out, Failure* failure) {
    // Two-bit call for c copies of allele 1: 2 -> 00, 1 -> 10, 0 -> 11;
    // missing -> 01.
    static constexpr uint8_t kCall[3] = {3, 2, 0};
    const int64_t bytes = (n_ + 3) / 4;
    std::memset(out, 0, static_cast<size_t>(count * bytes));
    for (int64_t i = 0; i < n_; ++i) {
        const int32_t* row = codes_ + static_cast<size_t>(i) * static_cast<size_t>(m_);
        const uint8_t* mask = missing_ != nullptr ? missing_ + static_cast<size_t>(i) * static_cast<size_t>(m_) : nullptr;
        const int shift = static_cast<int>(2 * (i % 4));
        uint8_t* column = out + i / 4;
        for (int64_t j = 0; j < count; ++j) {
            const int64_t k = markers[j];
            unsigned call;
            if (mask != nullptr && mask[k] != 0) {
                call = 1;
            } else {
                const int32_t c = row[k];
                if (c < 0 || c > 2) {
                    failure->individual = i;
                    failure->marker = j;
                    std::snprintf(failure->message, sizeof failure->message,
                                  "code %d is not a genotype code 0, 1 or 2", static_cast<int>(c));
                    return false;
                }
                call = kCall[c];
            }
            column[static_cast<size_t>(j) * static_cast<size_t>(bytes)] |= static_cast<uint8_t>(call << shift);
        }
    }
    return true;
}

}  // namespace data
}  // namespace talvo
