// Loops over the markers a chunk at a time.
//
//   for (int32_t k0 = 0, kc = 0; k0 < m; k0 += kc) {
//       kc = chunk_size(k0, m, kChunk);
//       ...
//   }
//
// The next start is the end of the chunk just done, never more than m, so a
// 32-bit start cannot step past INT32_MAX (which `k0 += kChunk` would, for m
// within a chunk of 2^31).
#pragma once
#include <cstdint>

namespace talvo {

// Markers in the chunk from k0 (0 <= k0 < m): `size`, or what is left.
constexpr int32_t chunk_size(int32_t k0, int32_t m, int32_t size) {
    return m - k0 < size ? m - k0 : size;
}

}  // namespace talvo
