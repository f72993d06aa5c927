// Where the in-place counts of IBS and the interaction kernel put their
// working values in the caller's kernel matrix, and whether a call takes
// them: plain integer arithmetic on the counts and the matrix's address, the
// same for every instruction set, so that the bodies and the tests decide
// alike.
//
// The matrix's N*N doubles hold first a head of integer sums (its size
// depends on the kernel), then, from the next 32-byte boundary, the
// bit-planes of every individual for one chunk of markers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace talvo {

// Up to one chunk of the tiles (256 markers for IBS, 128 for the interaction
// kernel) the tiles serve: their planes sit on the stack and nothing is
// counted twice. From the next marker count on, the in-place counts.
constexpr int32_t kIbsInPlaceFromMarkers = 257;
constexpr int32_t kInteractionInPlaceFromMarkers = 129;

struct InPlaceSpace {
    size_t planes_offset;  // bytes from the kernel matrix's start to the planes
    size_t plane_words;    // words per plane that fit for every individual
};

// `head` bytes of sums, then planes at `word_cost` 64-bit words for each
// word of one plane (all individuals, all planes, padding included).
inline InPlaceSpace in_place_space(const double* kernel, int32_t n, size_t head, size_t word_cost) {
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    const uintptr_t start = reinterpret_cast<uintptr_t>(kernel);
    const size_t offset = static_cast<size_t>(((start + head + 31) & ~uintptr_t{31}) - start);
    const size_t end = nn * sizeof(double);
    const size_t words = offset < end ? (end - offset) / sizeof(uint64_t) : 0;
    return {offset, words / word_cost};
}

// IBS: 16-bit distance sums while 2M < 2^16, else 32-bit, for all N*N
// elements; two planes per individual, a multiple of 4 words each, so that
// a row's string of planes is whole steps of 8 words.
inline size_t ibs_sum_bytes(int32_t m) { return m < 32768 ? 2 : 4; }
constexpr size_t kIbsInPlaceMinWords = 4;

inline InPlaceSpace ibs_in_place_space(const double* kernel, int32_t n, int32_t m) {
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    InPlaceSpace s = in_place_space(kernel, n, nn * ibs_sum_bytes(m), 2 * static_cast<size_t>(n));
    s.plane_words = s.plane_words / 4 * 4;
    return s;
}

// Interaction kernel: one 64-bit cell per pair i <= j; two planes per
// individual in groups of four.
constexpr size_t kInteractionInPlaceMinWords = 2;

inline InPlaceSpace interaction_in_place_space(const double* kernel, int32_t n) {
    const size_t un = static_cast<size_t>(n);
    return in_place_space(kernel, n, un * (un + 1) / 2 * sizeof(uint64_t), (un + 3) / 4 * 4 * 2);
}

inline bool aligned_to_double(const double* kernel) {
    return reinterpret_cast<uintptr_t>(kernel) % alignof(double) == 0;
}

// Whether a call whose codes suit the bit-planes (IBS: three consecutive
// values; interaction: 0..2) takes the in-place counts.
inline bool ibs_counts_in_place(const double* kernel, int32_t n, int32_t m) {
    return n >= 2 && m >= kIbsInPlaceFromMarkers && aligned_to_double(kernel) &&
           ibs_in_place_space(kernel, n, m).plane_words >= kIbsInPlaceMinWords;
}

inline bool interaction_counts_in_place(const double* kernel, int32_t n, int32_t m) {
    return n >= 1 && m >= kInteractionInPlaceFromMarkers && aligned_to_double(kernel) &&
           interaction_in_place_space(kernel, n).plane_words >= kInteractionInPlaceMinWords;
}

}  // namespace talvo
