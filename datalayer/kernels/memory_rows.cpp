// In-memory codes packed into rows (memory_rows.h).
#include "memory_rows.h"

#include <cstdio>

namespace talvo {
namespace data {

namespace {

// Two-bit call for c copies of allele 1: 3 - c - [c = 2], that is 2 -> 00,
// 1 -> 10, 0 -> 11; missing -> 01. (Unsigned: a code outside 0..2, refused
// later, must not overflow on the way.)
inline uint32_t call_of(int32_t c, bool gone) {
    // The final & 3 confines a code outside 0..2 to its own two bits, so it cannot spill into the
    // neighbouring calls: c = -1 gives 4, which becomes 0.
    return gone ? 1u : (3u - static_cast<uint32_t>(c) - static_cast<uint32_t>(c == 2)) & 3u;
}

}  // namespace

// Takes j as a position in the request, not a marker number, as PackedRows::read promises.
// Returning false lets the packers return its result directly; rows already written to out stay
// behind.
bool MemoryRows::refuse(int64_t individual, int64_t j, int32_t code, Failure* failure) const {
    failure->individual = individual;
    failure->marker = j;
    std::snprintf(failure->message, sizeof failure->message, "code %d is not a genotype code 0, 1 or 2",
                  static_cast<int>(code));
    return false;
}

bool MemoryRows::read(const int64_t* markers, int64_t count, uint8_t* out, Failure* failure) {
    if (marker_major_) {
        const size_t bytes = static_cast<size_t>((n_ + 3) / 4);
        for (int64_t j = 0; j < count; ++j)
            if (!pack_marker(markers, j, out + static_cast<size_t>(j) * bytes, failure)) return false;
        return true;
    }
    // Runs of kRun markers, so that the rows being written stay in the
    // caches while every individual's codes of the run are read.
    constexpr int64_t kRun = 64;
    for (int64_t j0 = 0; j0 < count; j0 += kRun) {
        // The last run takes what is left: 150 markers go as 64, 64 and 22. No run exceeds 64, the
        // size of the local arrays in pack_run.
        const int64_t j1 = count - j0 < kRun ? count : j0 + kRun;
        if (!pack_run(markers, j0, j1, out, failure)) return false;
    }
    return true;
}

// Transposes as it packs: for each output byte it collects the codes of up to four individuals
// across the run, builds one byte per marker in packed, then scatters these to the markers' rows.
bool MemoryRows::pack_run(const int64_t* markers, int64_t j0, int64_t j1, uint8_t* out, Failure* failure) const {
    const int64_t bytes = (n_ + 3) / 4;
    const size_t m = static_cast<size_t>(m_);
    const int64_t len = j1 - j0;
    bool consecutive = true;
    // A run of neighbouring markers can be indexed by k0 + t without looking up each entry; a run
    // of one marker counts as consecutive.
    for (int64_t j = j0 + 1; j < j1; ++j) consecutive = consecutive && markers[j] == markers[j - 1] + 1;
    const size_t k0 = static_cast<size_t>(markers[j0]);
    for (int64_t b = 0; b < bytes; ++b) {
        // The last byte may hold fewer than four individuals: with n_ = 10, byte 2 has i0 = 8 and
        // two members, and its upper four bits stay 0.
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
            // Bad codes are only gathered here, so the packing loop has no early exit. The
            // unsigned comparison catches negative codes too.
            uint32_t bad = 0;
            for (int64_t t = 0; t < len; ++t) {
                const int32_t c = codes[t];
                bad |= static_cast<uint32_t>(gone[t] == 0 && static_cast<uint32_t>(c) > 2u);
                // Individual q takes bits 2q and 2q + 1: codes 2, 1, 0, 2 give calls 00, 10, 11,
                // 00, the byte 0x38.
                packed[t] = static_cast<uint8_t>(packed[t] | call_of(c, gone[t] != 0) << (2 * q));
            }
            // Searches again only after a failure. Within a run the lowest individual is reported,
            // then its earliest marker position; marker-major codes are instead searched marker by
            // marker.
            if (bad != 0)
                for (int64_t t = 0; t < len; ++t)
                    if (gone[t] == 0 && static_cast<uint32_t>(codes[t]) > 2u)
                        return refuse(i0 + q, j0 + t, codes[t], failure);
        }
        uint8_t* column = out + b;
        for (int64_t t = 0; t < len; ++t) column[static_cast<size_t>(j0 + t) * static_cast<size_t>(bytes)] = packed[t];
    }
    return true;
}

bool MemoryRows::pack_marker(const int64_t* markers, int64_t j, uint8_t* out, Failure* failure) const {
    const size_t start = static_cast<size_t>(markers[j]) * static_cast<size_t>(n_);
    const int32_t* column = codes_ + start;
    const uint8_t* mask = missing_ != nullptr ? missing_ + start : nullptr;
    const int64_t whole = n_ / 4;
    uint32_t bad = 0;
    for (int64_t b = 0; b < whole; ++b) {
        const int32_t* c = column + 4 * b;
        uint32_t byte = 0;
        for (int q = 0; q < 4; ++q) {
            const bool gone = (mask != nullptr && mask[4 * b + q] != 0) || (use_code_ && c[q] == missing_code_);
            bad |= static_cast<uint32_t>(!gone && static_cast<uint32_t>(c[q]) > 2u);
            byte |= call_of(c[q], gone) << (2 * q);
        }
        out[b] = static_cast<uint8_t>(byte);
    }
    // Individuals left over after the whole bytes: for n_ = 10 these are 8 and 9, at shifts 0 and
    // 2 of out[2].
    if (whole * 4 < n_) {
        uint32_t byte = 0;
        for (int64_t i = whole * 4; i < n_; ++i) {
            const bool gone = (mask != nullptr && mask[i] != 0) || (use_code_ && column[i] == missing_code_);
            bad |= static_cast<uint32_t>(!gone && static_cast<uint32_t>(column[i]) > 2u);
            byte |= call_of(column[i], gone) << (2 * (i - whole * 4));
        }
        out[whole] = static_cast<uint8_t>(byte);
    }
    // bad tells only that some code was refused. This pass repeats the same missing test, so it
    // stops at the first individual that set it.
    if (bad != 0)
        for (int64_t i = 0; i < n_; ++i) {
            const bool gone = (mask != nullptr && mask[i] != 0) || (use_code_ && column[i] == missing_code_);
            if (!gone && static_cast<uint32_t>(column[i]) > 2u) return refuse(i, j, column[i], failure);
        }
    return true;
}

}  // namespace data
}  // namespace talvo
