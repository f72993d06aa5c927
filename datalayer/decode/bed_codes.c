/* Lookup-table decoding of .bed marker bytes (see bed_codes.h). */
#include "decode/bed_codes.h"

#include <string.h>

/* By 2-bit value 00, 01, 10, 11: copies of A1, and whether it is a call. */
static const int32_t a1_copies[4] = {2, 0, 1, 0};
/* The missing value 01 has 0 in both tables, so sums over calls need no branch to skip it. */
static const int32_t called[4] = {1, 0, 1, 1};

/* Missing must be settled first: with A2 counted, 2 - 0 would turn a missing call into code 2. For
   a call, value 00 gives 2 when A1 is counted and 0 when A2 is. */
static int32_t code_of(unsigned value, int counts_a2, int32_t missing_code) {
    if (!called[value])
        return missing_code;
    return counts_a2 ? 2 - a1_copies[value] : a1_copies[value];
}

/* Must run before any other function here uses the tables, and again for a different missing code,
   which is written into them. Rows 0 to 3 also serve single calls: entry 0 of row v is the
   decoding of the 2-bit value v, which the paths for selected individuals rely on. */
void plink_tables_init(plink_tables *t, int32_t missing_code) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint64_t copies = 0, calls = 0;
        for (unsigned q = 0; q < 4; ++q) {
            /* Lowest bits first: byte 0xE4 splits into 00, 01, 10, 11, which gives A1 codes 2,
               missing, 1, 0. */
            unsigned value = (byte >> (2 * q)) & 3u;
            t->codes[0][byte][q] = code_of(value, 0, missing_code);
            t->codes[1][byte][q] = code_of(value, 1, missing_code);
            t->missing[byte][q] = (uint8_t)!called[value];
            copies += (uint64_t)a1_copies[value];
            calls += (uint64_t)called[value];
        }
        /* Both counts share one word so that a single addition advances both; byte 0xE4 has 3
           copies and 3 calls. */
        t->tally[byte] = copies | calls << 32;
    }
}

/* With no called individual both sums are 0 and the answer is 0, so A1 is counted. */
int plink_minor_is_a2(const plink_tables *t, const uint8_t *marker,
                      plink_selection individuals) {
    uint64_t copies = 0, calls = 0;
    if (individuals.index == NULL) {
        /* At most 2^31 - 1 individuals: 2N copies fit the low 32 bits. */
        const int64_t whole = individuals.count / 4;
        uint64_t packed = 0;
        for (int64_t b = 0; b < whole; ++b)
            packed += t->tally[marker[b]];
        copies = packed & 0xffffffffu;
        calls = packed >> 32;
        /* The last 1 to 3 individuals are read singly, because the tally of a whole byte would
           also count its unused positions; bits 00 there would add two A1 copies each. */
        for (int64_t i = whole * 4; i < individuals.count; ++i) {
            unsigned value = (marker[whole] >> (2 * (i % 4))) & 3u;
            copies += (uint64_t)a1_copies[value];
            calls += (uint64_t)called[value];
        }
    } else {
        /* An individual listed twice is counted twice, in line with the two rows it gets in the
           output. */
        for (int64_t r = 0; r < individuals.count; ++r) {
            int64_t i = individuals.index[r];
            unsigned value = (marker[i / 4] >> (2 * (i % 4))) & 3u;
            copies += (uint64_t)a1_copies[value];
            calls += (uint64_t)called[value];
        }
    }
    /* A2 copies = 2 calls - A1 copies, fewer than A1's when copies > calls. */
    return copies > calls;
}

/* Individual-major, every individual: byte b of each marker fills rows
 * 4b..4b+3, so the rows are written from left to right, one after another,
 * while the markers' bytes (a few kilobytes of each) stay in cache. */
static void rows_of_all(const plink_tables *t, const plink_block *block, int64_t n,
                        plink_output out) {
    /* `step` is the full row length of the output and may exceed `width`, since a block can hold
       only some of the markers in a row. */
    const int64_t whole = n / 4, step = out.row_step, width = block->width;
    const int64_t bpm = block->bytes_per_marker;
    for (int64_t b = 0; b < whole; ++b) {
        const uint8_t *byte = block->bytes + b;
        int32_t *row = out.codes + 4 * b * step;
        for (int64_t j = 0; j < width; ++j) {
            /* One lookup yields this marker's codes for four individuals, which go to the same
               column of four successive rows. */
            const int32_t *four = t->codes[block->counts_a2[j]][byte[j * bpm]];
            row[j] = four[0];
            row[step + j] = four[1];
            row[2 * step + j] = four[2];
            row[3 * step + j] = four[3];
        }
        if (out.mask != NULL) {
            uint8_t *mrow = out.mask + 4 * b * step;
            for (int64_t j = 0; j < width; ++j) {
                const uint8_t *four = t->missing[byte[j * bpm]];
                mrow[j] = four[0];
                mrow[step + j] = four[1];
                mrow[2 * step + j] = four[2];
                mrow[3 * step + j] = four[3];
            }
        }
    }
    /* The remaining 1 to 3 individuals go one row at a time, as writing four rows would run past
       the end of the output. */
    for (int64_t i = whole * 4; i < n; ++i) {
        for (int64_t j = 0; j < width; ++j) {
            const uint8_t byte = block->bytes[j * bpm + whole];
            out.codes[i * step + j] = t->codes[block->counts_a2[j]][byte][i % 4];
            if (out.mask != NULL)
                out.mask[i * step + j] = t->missing[byte][i % 4];
        }
    }
}

/* Individual-major, selected individuals: one row per selected individual. */
static void rows_of_selected(const plink_tables *t, const plink_block *block,
                             plink_selection individuals, plink_output out) {
    const int64_t width = block->width, bpm = block->bytes_per_marker;
    for (int64_t r = 0; r < individuals.count; ++r) {
        const int64_t i = individuals.index[r];
        const uint8_t *byte = block->bytes + i / 4;
        /* The byte offset and shift depend only on the individual, so they hold for the entire
           row: individual 6 is in byte 1 at shift 4. */
        const int shift = (int)(2 * (i % 4));
        int32_t *row = out.codes + r * out.row_step;
        /* The 2-bit value itself is used as a table row, and entry 0 is its code. */
        for (int64_t j = 0; j < width; ++j)
            row[j] = t->codes[block->counts_a2[j]][(byte[j * bpm] >> shift) & 3u][0];
        if (out.mask != NULL) {
            uint8_t *mrow = out.mask + r * out.row_step;
            for (int64_t j = 0; j < width; ++j)
                mrow[j] = t->missing[(byte[j * bpm] >> shift) & 3u][0];
        }
    }
}

/* Marker-major: each marker fills one column of consecutive codes. */
static void column_of(const plink_tables *t, const uint8_t *bytes, int counts_a2,
                      plink_selection individuals, int32_t *codes, uint8_t *mask) {
    /* The counted allele is fixed for a marker, so its table is picked once, outside the loops. */
    const int32_t(*table)[4] = t->codes[counts_a2];
    if (individuals.index == NULL) {
        const int64_t n = individuals.count, whole = n / 4;
        for (int64_t b = 0; b < whole; ++b)
            memcpy(codes + 4 * b, table[bytes[b]], sizeof table[0]);
        if (mask != NULL)
            for (int64_t b = 0; b < whole; ++b)
                memcpy(mask + 4 * b, t->missing[bytes[b]], sizeof t->missing[0]);
        /* A whole-byte copy here would write past the column's n codes, so the leftover
           individuals are taken one by one. */
        for (int64_t i = whole * 4; i < n; ++i) {
            codes[i] = table[bytes[whole]][i % 4];
            if (mask != NULL)
                mask[i] = t->missing[bytes[whole]][i % 4];
        }
        return;
    }
    for (int64_t r = 0; r < individuals.count; ++r) {
        const int64_t i = individuals.index[r];
        unsigned value = (bytes[i / 4] >> (2 * (i % 4))) & 3u;
        codes[r] = table[value][0];
        if (mask != NULL)
            mask[r] = t->missing[value][0];
    }
}

/* The row_step test comes first and also catches an individual-major output with a single marker,
   where both steps are 1; one column of consecutive codes is the right result there too. The row
   functions ignore column_step and write adjacent columns. */
void plink_decode_block(const plink_tables *t, const plink_block *block,
                        plink_selection individuals, plink_output out) {
    if (out.row_step == 1) {
        for (int64_t j = 0; j < block->width; ++j)
            column_of(t, block->bytes + j * block->bytes_per_marker, block->counts_a2[j],
                      individuals, out.codes + j * out.column_step,
                      out.mask != NULL ? out.mask + j * out.column_step : NULL);
    } else if (individuals.index != NULL) {
        rows_of_selected(t, block, individuals, out);
    } else {
        rows_of_all(t, block, individuals.count, out);
    }
}
