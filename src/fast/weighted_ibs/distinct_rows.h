// The weighted IBS fast path for calls whose individuals share few distinct
// rows of codes (rare variants in a gene: most individuals carry no allele
// at all there). Body header (isa.h), included by body.h.
//
// A pair value depends only on the two rows of codes, so:
//  1. the rows are sorted into distinct rows (a hash of each row's codes,
//     in working space at the start of the kernel matrix);
//  2. the kernel of the distinct rows, one individual of each, is counted
//     by the same blocks as the whole call (body.h), into `places`: rows of
//     the kernel matrix that belong to individuals of the most common
//     distinct row, which are written last;
//  3. the kernel matrix is written row by row: the first individual of each
//     distinct row gets its values looked up in that kernel, every other
//     one copies the row of the first of its kind (streamed, like the
//     blocks' rows, when the matrix is beyond the caches);
//  4. the rows in `places` copy the first of their kind too.
// Two individuals with the same codes have the value of two equal rows,
// 1 - (0 * 0.5) / total, for every distinct row alike (every term is
// 0 * w = +-0.0); the diagonal is 1.0. Every value is one that the literal
// steps compute for some pair, made by the same operations; nothing else is
// computed, so no other flag is raised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../isa.h"
#include "block_mirror.h"
#include "pair_rows.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace weighted_parts {

constexpr int kMaxPlaces = 128;        // rows of the kernel matrix for the distinct rows' kernel
constexpr int32_t kDistinctFrom = 128;  // individuals, at the least

// A row of at most 64 codes 0..2 as two bit masks: where it holds 1, where 2.
struct __attribute__((may_alias)) RowKey {
    uint64_t ones, twos;
};

// False when a code lies outside 0..2.
TALVO_TARGET bool key_of(const int32_t* z, int32_t m, RowKey* key) {
    uint64_t ones = 0, twos = 0;
    uint32_t outside = 0;
    int32_t k = 0;
    for (; k + 32 <= m; k += 32) {
        const VB c = vb_codes32(z + k, 0);
        ones |= static_cast<uint64_t>(vb_mask_eq(c, 1)) << k;
        twos |= static_cast<uint64_t>(vb_mask_eq(c, 2)) << k;
        outside |= vb_mask_gt(c, 2) | vb_mask_neg(c);
    }
    for (; k < m; ++k) {
        ones |= static_cast<uint64_t>(z[k] == 1) << k;
        twos |= static_cast<uint64_t>(z[k] == 2) << k;
        outside |= static_cast<uint32_t>(static_cast<uint32_t>(z[k]) > 2u);
    }
    *key = RowKey{ones, twos};
    return outside == 0;
}

// Step 1's working space, in the kernel matrix's first three rows (nothing
// else is there yet), and what it finds.
struct DistinctRows {
    matrix_int32* slots;  // hash table: a distinct row's number, or -1
    uint64_t mask;        // slots - 1 (a power of two)
    RowKey* keys;         // of each distinct row
    matrix_int32* kind;   // kind[i]: individual i's distinct row
    matrix_int32* first;  // first[a]: the first individual with distinct row a
    matrix_int32* size;   // size[a]: how many individuals have it
    int32_t count = 0;
    int32_t limit;    // more distinct rows than this: not worth it
};

TALVO_TARGET DistinctRows distinct_space(double* kernel, int32_t n) {
    DistinctRows d;
    d.limit = n / 4;
    uint64_t slots = 1;
    while (slots < 2 * static_cast<uint64_t>(d.limit) + 2) slots *= 2;
    d.mask = slots - 1;
    char* at = reinterpret_cast<char*>(kernel);
    d.keys = reinterpret_cast<RowKey*>(at);  // 16 bytes each: the kernel matrix's alignment is 8
    at += sizeof(RowKey) * static_cast<size_t>(d.limit);
    d.slots = reinterpret_cast<matrix_int32*>(at);
    at += sizeof(int32_t) * slots;
    d.kind = reinterpret_cast<matrix_int32*>(at);
    at += sizeof(int32_t) * static_cast<size_t>(n);
    d.first = reinterpret_cast<matrix_int32*>(at);
    at += sizeof(int32_t) * static_cast<size_t>(d.limit);
    d.size = reinterpret_cast<matrix_int32*>(at);
    return d;
}

// Step 1: false (and the call goes the blocks' way) when a code lies
// outside 0..2 or there are more than d.limit distinct rows.
TALVO_TARGET bool find_distinct_rows(DistinctRows& d, const KernelCall& call) {
    for (uint64_t s = 0; s <= d.mask; ++s) d.slots[s] = -1;
    for (int32_t i = 0; i < call.n; ++i) {
        RowKey key;
        if (!key_of(call.row(i), call.m, &key)) return false;
        uint64_t s = ((key.ones * 0x9e3779b97f4a7c15ULL) ^ (key.twos * 0xc2b2ae3d27d4eb4fULL)) >> 40 & d.mask;
        int32_t a;
        for (;; s = (s + 1) & d.mask) {
            a = d.slots[s];
            if (a < 0 || (d.keys[a].ones == key.ones && d.keys[a].twos == key.twos)) break;
        }
        if (a < 0) {
            if (d.count == d.limit) return false;
            a = d.count++;
            d.slots[s] = a;
            d.keys[a] = key;
            d.first[a] = i;
            d.size[a] = 0;
        }
        d.kind[i] = a;
        ++d.size[a];
    }
    return true;
}

// Where the distinct rows' kernel is kept: places[0] holds kind (n int32)
// and first (count int32), places[1 ..] the kernel's rows, `per` a place.
struct Places {
    double* at[kMaxPlaces];
    int count;
    int32_t common;   // the most common distinct row, whose individuals lend their rows
    size_t stride;    // doubles from one of the kernel's rows to the next
    int32_t per;
};

// The places, all rows of individuals with the most common distinct row
// but its first, none of the working space's rows; false when there are
// not enough.
TALVO_TARGET bool choose_places(const DistinctRows& d, const KernelCall& call, Places* p) {
    int32_t common = 0;
    for (int32_t a = 1; a < d.count; ++a)
        if (d.size[a] > d.size[common]) common = a;
    p->common = common;
    p->stride = (static_cast<size_t>(d.count) + 7) / 8 * 8;  // whole lines for each row
    p->per = static_cast<int32_t>(static_cast<size_t>(call.n) / p->stride);
    const int32_t needed = 1 + (d.count + p->per - 1) / p->per;
    if (needed > kMaxPlaces) return false;
    p->count = 0;
    for (int32_t i = call.n - 1; i >= 3 && p->count < needed; --i)
        if (d.kind[i] == common && i != d.first[common]) p->at[p->count++] = call.kernel + call.index(i, 0);
    return p->count == needed;
}

// The values of individual i (the first of its distinct row a) from the
// distinct rows' kernel `values` (row a), 1.0 at (i, i).
TALVO_TARGET void look_up_row(const Mirror& m, double* out, int32_t i, const double* values,
                              const matrix_int32* kind, int32_t n) {
    double* buffer = m.lanes;
    for (int32_t c0 = 0; c0 < n; c0 += kMirrorBand * 8) {
        const int32_t count = n - c0 < kMirrorBand * 8 ? n - c0 : kMirrorBand * 8;
        for (int32_t c = 0; c < count; ++c) buffer[c] = values[kind[c0 + c]];
        if (i >= c0 && i < c0 + count) buffer[i - c0] = 1.0;
        put_run(m, out + c0, buffer, count);
    }
}

// Individual i's row: the row of the first individual of its kind, `from`,
// but `same` at (i, from) and 1.0 at (i, i).
TALVO_TARGET void copy_row(const Mirror& m, double* out, const double* row_from, int32_t i, int32_t from,
                           double same, int32_t n) {
    const int32_t lo = from < i ? from : i, hi = from < i ? i : from;
    put_run(m, out, row_from, lo);
    out[lo] = lo == i ? 1.0 : same;
    put_run(m, out + lo + 1, row_from + lo + 1, hi - lo - 1);
    out[hi] = hi == i ? 1.0 : same;
    put_run(m, out + hi + 1, row_from + hi + 1, n - hi - 1);
}

}  // namespace weighted_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
