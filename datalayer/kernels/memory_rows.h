// In-memory genotypes as packed rows, so that they go through the same
// engine as files: n x m int32 codes 0..2, individual-major (element
// i * m + k, the library's layout) or marker-major (k * n + i, an R matrix),
// with their missing calls (a mask in the same layout, 1 = missing, and/or a
// code that stands for missing, R's NA), packed on request, block by block,
// straight from the caller's array, as .bed rows whose codes count allele 1
// (code c becomes the call with c copies of allele 1).
#pragma once
#include <cstdint>

#include "engine.h"

namespace talvo {
namespace data {

class MemoryRows final : public PackedRows {
public:
    MemoryRows(const int32_t* codes, const uint8_t* missing, int64_t n, int64_t m, bool marker_major = false)
        : codes_(codes), missing_(missing), n_(n), m_(m), marker_major_(marker_major) {}
    // Also every code equal to missing_code is a missing call.
    MemoryRows(const int32_t* codes, const uint8_t* missing, int32_t missing_code, int64_t n, int64_t m,
               bool marker_major = false)
        : codes_(codes), missing_(missing), n_(n), m_(m), use_code_(true), missing_code_(missing_code),
          marker_major_(marker_major) {}
    int64_t individuals() const override { return n_; }
    int64_t markers() const override { return m_; }
    // Fails (Failure::individual, marker set) at a code outside 0..2 that is
    // not masked as missing.
    bool read(const int64_t* markers, int64_t count, uint8_t* out, Failure* failure) override;

private:
    // Markers [j0, j1) of the request, from individual-major codes.
    bool pack_run(const int64_t* markers, int64_t j0, int64_t j1, uint8_t* out, Failure* failure) const;
    // Marker j of the request, from marker-major codes.
    bool pack_marker(const int64_t* markers, int64_t j, uint8_t* out, Failure* failure) const;
    bool refuse(int64_t individual, int64_t j, int32_t code, Failure* failure) const;

    const int32_t* codes_;
    const uint8_t* missing_;
    int64_t n_, m_;
    bool use_code_ = false;
    int32_t missing_code_ = 0;
    bool marker_major_ = false;
};

}  // namespace data
}  // namespace talvo
