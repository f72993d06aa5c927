// What the packed-genotype counting bodies work on: one block of markers of
// the selected individuals, as bit-planes in groups of four individuals (for
// the IBS and interaction counts) or as one code byte per call (for the
// weighted sums), and the tiles of pairs they are handed. Plain data, the
// same for every copy of the bodies.
//
// Planes of a call, for the code c (copies of the counted allele):
//   x = [c >= 1], y = [c >= 2], and, when missing calls are handled pair by
//   pair, called = [the call is there]. A missing call has x = y = 0. A
//   marker that is not used (dropped, left out, or past the block's end) has
//   x = y = called = 0 for everyone.
// Bit r of word w holds marker 64 w + r of the chunk.
#pragma once
#include <cstddef>
#include <cstdint>

namespace talvo {
namespace packed {

constexpr int kChunkWords = 8;                   // words of 64 markers per chunk
constexpr int kChunkMarkers = 64 * kChunkWords;  // 512
constexpr int kTile = 64;                        // individuals per side of a tile of pairs

// Code byte of a missing call in a CodeBlock (pairwise handling only).
constexpr uint8_t kMissingCode = 3;

// Bit-planes of `markers` markers for the selected individuals, four to a
// group: word w of plane p of member q of group g in chunk c is
//   words[(c * groups + g) * group_stride() + (w * planes + p) * 4 + q].
// Every chunk has room for kChunkWords words; the last one may use fewer.
struct PlaneBlock {
    uint64_t* words;
    int64_t groups;   // ceil(individuals / 4)
    int32_t planes;   // 2 (x, y) or 3 (x, y, called)
    int32_t markers;  // markers of the block

    int32_t chunks() const { return (markers + kChunkMarkers - 1) / kChunkMarkers; }
    int32_t chunk_words(int32_t c) const {
        const int32_t left = markers - c * kChunkMarkers;
        const int32_t w = (left + 63) / 64;
        return w < kChunkWords ? w : kChunkWords;
    }
    size_t group_stride() const { return static_cast<size_t>(kChunkWords) * static_cast<size_t>(planes) * 4; }
    uint64_t* group(int32_t c, int64_t g) const {
        return words + (static_cast<size_t>(c) * static_cast<size_t>(groups) + static_cast<size_t>(g)) * group_stride();
    }
    size_t size_words() const {
        return static_cast<size_t>(chunks()) * static_cast<size_t>(groups) * group_stride();
    }
};

// One code byte per call: 0..2 (copies of the counted allele), or
// kMissingCode; individual i's codes of the block at codes + i * stride.
struct CodeBlock {
    uint8_t* codes;
    int64_t stride;   // a multiple of 64, at least markers
    int32_t markers;
};

// The block's rows as the bodies read them: packed 2-bit calls of the
// selected individuals in selection order (.bed meaning), row k of the block
// at rows + k * stride; stride is a multiple of 32 bytes and every byte past
// the last individual is zero. `markers` rows, then zero rows up to a whole
// 64.
struct RowBlock {
    const uint8_t* rows;
    int64_t stride;
    int32_t markers;
};

// Per word of 64 markers of a block (bit r: marker 64 w + r), what a call
// becomes in the planes: the counted allele is allele 2 (flip), where a
// missing call is filled, with which code (fill_x: code >= 1, fill_y:
// code 2), and which markers are used (keep).
struct MarkerMasks {
    const uint64_t* flip;
    const uint64_t* fill_x;
    const uint64_t* fill_y;
    const uint64_t* keep;
};

// Individuals [first, first + count) of the selection (first a multiple of
// 128), turned from rows into planes or codes. `called` (may be null) gets
// each individual's number of calls at used markers added.
struct StripeTask {
    RowBlock rows;
    MarkerMasks masks;
    int64_t first;
    int64_t count;
    int64_t individuals;  // all selected
    int64_t* called;      // indexed by individual
};

// A tile of pairs: rows [r0, r1) against columns [c0, c1) of the selection,
// c0 a multiple of 4, both at most kTile long. Pairs with column <= row (or
// < row, when the diagonal is counted) are not asked for.
struct PairTile {
    int64_t r0, r1, c0, c1;
};

// The kernel matrix as the counts' store: pair (i, j), i <= j, keeps one
// 64-bit word at element i * n + j, its two 32-bit counts side by side
// (low + (high << 32)). A block adds its counts to the words, or stores them
// when it is the first. Counting a group of four columns at once writes
// words of the lower half and the diagonal too (pairs not asked for): the
// last pass overwrites them.
struct PairWords {
    double* kernel;
    int64_t n;
    bool first;  // the first block: store
};

// What the last pass makes of the words (or, weighted, of the sums s at
// (i, j) and t at (j, i)): the library's values, at (i, j) and (j, i).
struct FinishArgs {
    double* kernel;
    int64_t n;
    bool pairwise;
    bool counted;             // a block was counted (else every count is 0)
    uint64_t markers;         // markers used (IBS without pairwise handling)
    double total;             // weight total (weighted, without pairwise handling)
    const int64_t* called;    // calls per individual (pairwise: the diagonal)
};

}  // namespace packed
}  // namespace talvo
