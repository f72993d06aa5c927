// Where the line blocks of the few-marker paths lie: plain integer
// arithmetic on the counts and the kernel matrix's address, the same for
// every instruction set, so that the walk and the tests decide alike.
//
// The individuals are cut into groups of eight, the width of a 64-byte line
// of the kernel matrix. When N is a multiple of 8 (and the matrix aligned to
// a double) every row starts at the same position in a line, so a grid whose
// first group is shifted back by that position puts every other group, in
// every row, on exactly one line of memory: its values go out as whole
// lines. The first group then holds fewer than eight individuals (its lanes
// before individual 0 stand for nothing), and so may the last.
#pragma once
#include <cstdint>

#include "in_place_plan.h"  // aligned_to_double

namespace talvo {

// Groups of one band: the rows whose values a sweep over the columns stores
// (2 x 8: its mirrored runs are 128 contiguous bytes in every row).
constexpr int kLineBandGroups = 2;
// Words per bit-plane the line blocks take: up to 256 markers.
constexpr int32_t kLineMaxWords = 4;

struct LineGrid {
    int32_t n;
    int32_t origin;  // the individual of lane 0 of group 0: -7 .. 0
    int32_t groups;
    bool whole_lines;  // every full group is one line of memory in every row

    int32_t start(int32_t q) const { return origin + 8 * q; }
    // The lanes of group q that stand for individuals: [lo, hi).
    int lo(int32_t q) const { return q == 0 ? -origin : 0; }
    int hi(int32_t q) const { return n - start(q) < 8 ? static_cast<int>(n - start(q)) : 8; }
    bool full(int32_t q) const { return lo(q) == 0 && hi(q) == 8; }
};

inline LineGrid line_grid(const double* kernel, int32_t n) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(kernel);
    LineGrid g{n, 0, 0, false};
    if (n % 8 == 0 && aligned_to_double(kernel)) {
        g.origin = -static_cast<int32_t>(address / sizeof(double) % 8);  // back to the line's start
        g.whole_lines = true;
    }
    g.groups = (n - g.origin + 7) / 8;
    return g;
}

// Rows of the first band, which the walk stores last: the rows that can
// hold the bit-planes of every individual until then.
inline int32_t line_first_band_rows(const LineGrid& g) {
    const int32_t end = g.start(kLineBandGroups);
    return end < g.n ? end : g.n;
}

// Whether a call whose codes suit `planes` thermometer planes takes the line
// blocks: at least one individual, markers within kLineMaxWords words, a
// matrix aligned to a double whose first band's rows can hold the planes
// (planes x words rows: string e of individual t at element e * N + t).
inline bool line_blocks_take(const double* kernel, int32_t n, int32_t m, int planes) {
    if (n < 1 || m < 1 || m > 64 * kLineMaxWords || !aligned_to_double(kernel)) return false;
    const int32_t strings = planes * ((m + 63) / 64);
    return strings <= line_first_band_rows(line_grid(kernel, n));
}

}  // namespace talvo
