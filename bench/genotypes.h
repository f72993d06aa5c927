// Shapes of the benchmark and the genotypes drawn for them.
#pragma once
#include <cstdint>
#include <vector>

namespace bench {

// A genotype matrix shape with the range of its allele frequencies. Each
// marker gets its own frequency p, log-uniform in [p_low, p_high] (so most
// markers are rare), and every code is drawn from binomial(2, p).
struct Shape {
    const char* name;
    int32_t n;             // individuals
    int32_t m;             // markers
    double p_low, p_high;  // allele frequency range
    int32_t literal_rows;  // rows on which the slow literal path is timed
};

// The four shapes of the main table, in the order they are printed.
const std::vector<Shape>& standard_shapes();
const Shape* find_shape(const char* name);

// N*M codes, individual-major, reproducible from the seed on any platform.
// A marker whose draw came out all zero is drawn again, so that every derived
// weight of the weighted kernel is finite.
std::vector<int32_t> draw_genotypes(int32_t n, int32_t m, double p_low, double p_high,
                                    uint64_t seed);

}  // namespace bench
