// Decoding a source's packed rows into int32 codes, batch by batch of
// markers (a few megabytes of rows at a time, polled between batches), and
// counting missing calls the same way.
#pragma once
#include <cstdint>

#include "decode/selection.h"
#include "sources/source.h"
#include "system/poll.h"

namespace talvo {
namespace data {

struct DecodeTarget {
    int32_t count = TALVO_COUNT_A1;
    int32_t layout = TALVO_INDIVIDUAL_MAJOR;
    int32_t missing_code = -1;
    int32_t *codes = nullptr;           // selected individuals x selected markers
    uint8_t *mask = nullptr;            // may be null
    uint8_t *counted_allele2 = nullptr; // may be null
};

void decode(const Source &source, const Selection &selection, const DecodeTarget &target, Poll &poll);

// Missing calls per selected marker and per selected individual (either may be null).
void count_missing(const Source &source, const Selection &selection, int64_t *per_marker,
                   int64_t *per_individual, Poll &poll);

// Markers per batch for rows of row_bytes, at most `markers`.
int64_t batch_markers(int64_t row_bytes, int64_t markers);

}  // namespace data
}  // namespace talvo
