// Where the tiles of pairs begin: plain integer arithmetic on the count and
// the kernel matrix's address, the same for every instruction set, so that
// the walk and the tests decide alike.
//
// The streamed tile store writes whole 64-byte lines without reading them;
// a run of a tile's row (or of its mirrored block) that starts or ends
// inside a line is stored ordinarily, and that line is first read from
// memory. When N is a multiple of 8, every row of the matrix starts at the
// same position in a line, so a first tile narrower by that position puts
// every later tile boundary on a line boundary in every row: no run inside
// the matrix then has a partial line, only the rows' ends.
#pragma once
#include <cstdint>

namespace talvo {

constexpr int kDoublesPerLine = 8;

// Width of the first tile of a grid of `tile` individuals (a multiple of 8,
// or the grid stays as it is); the following tiles are `tile` wide.
inline int first_tile_width(const double* kernel, int32_t n, int tile) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(kernel);
    if (tile % kDoublesPerLine != 0 || n % kDoublesPerLine != 0 || address % sizeof(double) != 0) return tile;
    const int to_line = static_cast<int>((kDoublesPerLine - address / sizeof(double) % kDoublesPerLine) %
                                         kDoublesPerLine);  // doubles up to the next line boundary
    return to_line == 0 ? tile : tile - kDoublesPerLine + to_line;
}

// First individual of the tile after the one starting at t0.
inline int32_t next_tile(int32_t t0, int first, int tile) { return t0 == 0 ? first : t0 + tile; }

// Whether the walk over one chunk of markers packs every individual once, into
// the kernel matrix's first `strings` rows (planes x words per plane: string
// e of individual t at element e * N + t), instead of once per tile. Only the
// first band of tiles covers those rows, so it needs that band to be at least
// `strings` wide, and the matrix to hold them and be aligned to a double.
inline bool planes_in_matrix(const double* kernel, int32_t n, int strings, int first) {
    return reinterpret_cast<uintptr_t>(kernel) % sizeof(double) == 0 && strings <= first && strings <= n;
}

}  // namespace talvo
