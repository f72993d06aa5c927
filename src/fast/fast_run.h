// What a fast path did for one call: which of its bodies counted the pairs,
// and how it stored them. Every copy's entry points return it (Body::none
// when the path declined, having written nothing); dispatch hands it up
// beside the path that ran, so that tests and the benchmark see what really
// ran instead of trusting a size threshold. The exported entry points drop
// it. A plain value: nothing is recorded anywhere else.
#pragma once
#include <cstdint>

namespace talvo {

enum class Body : uint8_t {
    none,  // declined: the literal steps run
    // IBS, codes within three consecutive values: bit-planes
    ibs_line_blocks,          // a few markers, 8 x 8 blocks from registers into the matrix
    ibs_one_chunk,            // all markers in one chunk, tiles on the stack
    ibs_tiles_16bit_sums,     // chunks, each tile's distance sums in 16 bits (2M < 2^16)
    ibs_tiles_32bit_sums,     // the same in 32 bits
    ibs_in_place_16bit_sums,  // chunks, every pair's sum kept in the kernel matrix
    ibs_in_place_32bit_sums,
    // IBS, other codes within the exactness bound: 32-bit differences
    ibs_differences,
    // interaction kernel, codes -2..2
    interaction_line_blocks,    // codes 0..2, a few markers, 8 x 8 blocks from registers
    interaction_one_chunk,      // all markers in one chunk
    interaction_packed_sums,    // chunks, S and R of a pair in one 32-bit word
    interaction_separate_sums,  // chunks, S and R in a word each
    interaction_in_place,       // codes 0..2, S and R kept in the kernel matrix
    // weighted IBS
    weighted_one_chunk,      // all markers in one chunk, blocks of 16 column individuals
    weighted_chunks,         // chunks of 32 markers, blocks of 32 column individuals
    weighted_distinct_rows,  // the kernel of the distinct rows of codes, copied out to every individual
};

struct FastRun {
    Body body = Body::none;
    bool streamed = false;          // whole lines of the kernel matrix went out non-temporal
    bool planes_in_matrix = false;  // every individual's planes were packed once, into the matrix's first rows
    bool ran() const { return body != Body::none; }
};

inline const char* body_name(Body b) {
    switch (b) {
        case Body::none: return "none";
        case Body::ibs_line_blocks: return "ibs_line_blocks";
        case Body::ibs_one_chunk: return "ibs_one_chunk";
        case Body::ibs_tiles_16bit_sums: return "ibs_tiles_16bit_sums";
        case Body::ibs_tiles_32bit_sums: return "ibs_tiles_32bit_sums";
        case Body::ibs_in_place_16bit_sums: return "ibs_in_place_16bit_sums";
        case Body::ibs_in_place_32bit_sums: return "ibs_in_place_32bit_sums";
        case Body::ibs_differences: return "ibs_differences";
        case Body::interaction_line_blocks: return "interaction_line_blocks";
        case Body::interaction_one_chunk: return "interaction_one_chunk";
        case Body::interaction_packed_sums: return "interaction_packed_sums";
        case Body::interaction_separate_sums: return "interaction_separate_sums";
        case Body::interaction_in_place: return "interaction_in_place";
        case Body::weighted_one_chunk: return "weighted_one_chunk";
        case Body::weighted_chunks: return "weighted_chunks";
        case Body::weighted_distinct_rows: return "weighted_distinct_rows";
    }
    return "?";
}

}  // namespace talvo
