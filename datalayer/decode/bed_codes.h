/* Turning the 2-bit calls of .bed marker bytes into int32 codes.
 *
 * A byte holds four individuals, the first in its lowest two bits. The codes
 * come from lookup tables, one row of four codes per byte value, so a whole
 * byte is decoded by one table row. (The tests check them against the
 * format's meaning written out in the test itself.) */
#ifndef TALVO_PLINK_BED_CODES_H
#define TALVO_PLINK_BED_CODES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plink_tables {
    int32_t codes[2][256][4];  /* [counts A2][byte][individual within the byte] */
    uint8_t missing[256][4];   /* 1 where the call is missing */
    uint64_t tally[256];       /* A1 copies (bits 0-31), called individuals (bits 32-63) */
} plink_tables;

void plink_tables_init(plink_tables *tables, int32_t missing_code);

/* Selected individuals: index[0..count), or all count individuals in order
 * when index is NULL. */
typedef struct plink_selection {
    const int64_t *index;
    int64_t count;
} plink_selection;

/* 1 when A2 is the marker's minor allele among the selected individuals'
 * calls (fewer copies than A1; a tie keeps A1), else 0. */
int plink_minor_is_a2(const plink_tables *tables, const uint8_t *marker,
                      plink_selection individuals);

/* Markers read one after another into a buffer: marker j's bytes at
 * bytes + j * bytes_per_marker, counting A2 where counts_a2[j] is 1. */
typedef struct plink_block {
    const uint8_t *bytes;
    int64_t bytes_per_marker;
    const uint8_t *counts_a2;
    int64_t width;
} plink_block;

/* Where decoded codes go: element (row r, column c) of the block at
 * codes[r * row_step + c * column_step], likewise mask (may be NULL). Either
 * step is 1: row_step 1 is the marker-major layout, column_step 1 the
 * individual-major one. */
typedef struct plink_output {
    int32_t *codes;
    uint8_t *mask;
    int64_t row_step;
    int64_t column_step;
} plink_output;

void plink_decode_block(const plink_tables *tables, const plink_block *block,
                        plink_selection individuals, plink_output out);

#ifdef __cplusplus
}
#endif

#endif
