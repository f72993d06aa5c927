// Turns arbitrary fuzzer bytes into one kernel call's arguments.
//
// Layout (all multi-byte values little-endian):
//   byte 0      the shape:
//               v < 0xC0: N = v % 65, then bytes 1-2 M: v < 0xF000 gives
//                 v % 1025, else an odd count; N*N*M <= 2^17
//               0xC0-0xCF (long rows): N = 2 or 3 (low bit), bytes 1-3 M up
//                 to 70000
//               0xD0-0xDF (many individuals): bytes 1-2 N from 65 to 400,
//                 byte 3 M from 1 to 16
//               0xE0-0xEF (structured): byte 1 a bound of the fast paths,
//                 byte 2 M within 2 of it, byte 3 rows worst for it, byte 4
//                 a twist (codes near the ends, the flag, the weight); no
//                 further fields
//               v >= 0xF0: N an odd count (kOddCounts), then M as for v < 0xC0
//   byte 3      code alphabet (low 3 bits, kCodeAlphabets); bit 3: row 1
//               repeats row 0; bit 4: row 1 mirrors row 0 (2 - z)
//   byte 4      flag: v < 0x80 gives 1, v < 0xC0 gives 0, else the next
//               4 bytes as any 32-bit value
//   byte 5      weight alphabet (low 3 bits)
//   then        N*M codes, row by row, then M weights, each drawn from the
//               bytes that follow; once the input runs out, from a generator
//               seeded by the whole input, so a short input still describes
//               a full call.
//
// N and M are bounded so that a run takes milliseconds; the codes, the flag and the weights can
// take any value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvo_fuzz {

struct KernelInput {
    enum class Shape { bounded, long_rows, many_individuals, structured } shape = Shape::bounded;
    int32_t n = 0;
    int32_t m = 0;
    int32_t flag = 0;
    std::vector<int32_t> codes;   // max(n, 0) * max(m, 0)
    std::vector<double> weights;  // max(m, 0)
};

KernelInput decode(const uint8_t* data, size_t size);

// One line for a failure report.
std::string describe(const KernelInput& in);

}  // namespace talvo_fuzz
