/*
 * Walks the selected markers in batches, reading each batch's packed rows into one reused buffer
 * and then either decoding or counting from it. For decoding, the counted allele of each marker is
 * settled before any of its codes are written, and the lookup tables are built once per call.
 * Counting missing calls needs no tables and tests the packed bits directly. Both poll before each
 * read.
 */
#include "decode/decode.h"

#include <memory>
#include <vector>

#include "decode/bed_codes.h"

namespace talvo {
namespace data {

// Aims at 4 MiB of rows, but takes at least 16 markers unless fewer are left to read. Rows of
// 125000 bytes give 33 markers; rows of 1000000 bytes would give 4, so 16 are taken. A row size of
// 0 is treated as 1 to avoid dividing by zero.
int64_t batch_markers(int64_t row_bytes, int64_t markers) {
    const int64_t bytes = int64_t(1) << 22, fewest = 16;
    int64_t batch = bytes / (row_bytes > 0 ? row_bytes : 1);
    if (batch < fewest) batch = fewest;
    return batch < markers ? batch : markers;
}

// Individuals per slice of an individual-major block (a multiple of 4).
constexpr int64_t kSliceIndividuals = 256;

void decode(const Source &source, const Selection &sel, const DecodeTarget &target, Poll &poll) {
    if (sel.m == 0) return;
    const int64_t bpm = source.row_bytes(), batch = batch_markers(bpm, sel.m);
    std::unique_ptr<plink_tables> tables(new plink_tables);
    plink_tables_init(tables.get(), target.missing_code);
    // The extra byte keeps the buffer non-empty even when rows have no bytes.
    std::vector<uint8_t> rows(static_cast<size_t>(batch * bpm) + 1), counts_a2(static_cast<size_t>(batch));
    const plink_selection individuals = {sel.individuals, sel.n};
    const bool marker_major = target.layout == TALVO_MARKER_MAJOR;
    plink_output out;
    // Steps come from the whole selection, not the batch, so that each batch lands in its place
    // within the full matrix.
    out.row_step = marker_major ? 1 : sel.m;
    out.column_step = marker_major ? sel.n : 1;
    for (int64_t k = 0; k < sel.m; k += batch) {
        poll();
        const int64_t take = sel.m - k < batch ? sel.m - k : batch;
        source.read_packed(sel.markers + k, take, rows.data());
        for (int64_t j = 0; j < take; ++j) {
            // Decided over all selected individuals, before the slicing below, so that every slice
            // of a marker counts the same allele. Other count settings leave 0, which means A1.
            counts_a2[static_cast<size_t>(j)] = static_cast<uint8_t>(
                target.count == TALVO_COUNT_MINOR &&
                plink_minor_is_a2(tables.get(), rows.data() + j * bpm, individuals));
            if (target.counted_allele2 != nullptr) target.counted_allele2[k + j] = counts_a2[static_cast<size_t>(j)];
        }
        const plink_block block = {rows.data(), bpm, counts_a2.data(), take};
        out.codes = target.codes + k * out.column_step;
        out.mask = target.mask != nullptr ? target.mask + k * out.column_step : nullptr;
        if (marker_major) {
            plink_decode_block(tables.get(), &block, individuals, out);
            continue;
        }
        // Individual-major, a block writes a few codes into every row, so the
        // first block touches every page of the output (seconds a GB where
        // pages come slowly): slices of individuals, polled between, let a
        // stop be seen within one slice.
        for (int64_t r = 0; r < sel.n; r += kSliceIndividuals) {
            if (r > 0) poll();
            const int64_t count = sel.n - r < kSliceIndividuals ? sel.n - r : kSliceIndividuals;
            // Fresh copies for each slice, so the offsets below start from the batch's own
            // pointers and do not build up.
            plink_block part = block;
            plink_selection who = {nullptr, count};
            // Listed indices are absolute, so the marker bytes stay put and only the list
            // advances. Without a list the decoder numbers individuals from 0, so the bytes move
            // instead: slice r = 256 starts 64 bytes into each marker.
            if (sel.individuals != nullptr)
                who.index = sel.individuals + r;
            else
                part.bytes += r / 4;  // whole bytes: the slices start at multiples of 4
            plink_output rows_out = out;
            rows_out.codes += r * out.row_step;
            if (rows_out.mask != nullptr) rows_out.mask += r * out.row_step;
            plink_decode_block(tables.get(), &part, who, rows_out);
        }
    }
}

void count_missing(const Source &source, const Selection &sel, int64_t *per_marker,
                   int64_t *per_individual, Poll &poll) {
    // Cleared before the early return, so that a selection without markers still yields zeros; the
    // loop below only adds to these counts.
    if (per_individual != nullptr)
        for (int64_t r = 0; r < sel.n; ++r) per_individual[r] = 0;
    if (sel.m == 0) return;
    const int64_t bpm = source.row_bytes(), batch = batch_markers(bpm, sel.m);
    std::vector<uint8_t> rows(static_cast<size_t>(batch * bpm) + 1);
    for (int64_t k = 0; k < sel.m; k += batch) {
        poll();
        const int64_t take = sel.m - k < batch ? sel.m - k : batch;
        source.read_packed(sel.markers + k, take, rows.data());
        for (int64_t j = 0; j < take; ++j) {
            const uint8_t *row = rows.data() + j * bpm;
            int64_t missing = 0;
            for (int64_t r = 0; r < sel.n; ++r) {
                const int64_t i = sel.individuals != nullptr ? sel.individuals[r] : r;
                // 01 is a missing call.
                const bool gone = ((row[i >> 2] >> (2 * (i & 3))) & 3u) == 1u;
                missing += gone;
                if (per_individual != nullptr) per_individual[r] += gone;
            }
            if (per_marker != nullptr) per_marker[k + j] = missing;
        }
    }
}

}  // namespace data
}  // namespace talvo
