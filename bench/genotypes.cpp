#include "genotypes.h"

#include <cmath>
#include <cstring>
#include <random>

namespace bench {

const std::vector<Shape>& standard_shapes() {
    // The literal path runs at about 0.3 pair-markers per cycle: the window and
    // genome shapes time it on their first rows and scale by the pair count.
    static const std::vector<Shape> shapes = {
        {"gene-rare", 5000, 64, 0.001, 0.01, 5000},
        {"gene", 4000, 64, 0.005, 0.5, 4000},
        {"window", 2000, 2000, 0.005, 0.5, 500},
        {"genome", 600, 30000, 0.005, 0.5, 300},
    };
    return shapes;
}

const Shape* find_shape(const char* name) {
    for (const Shape& s : standard_shapes())
        if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

namespace {

// Uniform in [0, 1) from the top 53 bits: the same numbers on every platform,
// unlike the standard distributions, whose algorithms are not specified.
double uniform(std::mt19937_64& rng) {
    return static_cast<double>(rng() >> 11) * 0x1p-53;
}

}  // namespace

std::vector<int32_t> draw_genotypes(int32_t n, int32_t m, double p_low, double p_high,
                                    uint64_t seed) {
    std::mt19937_64 rng(seed);
    const size_t rows = static_cast<size_t>(n);
    const size_t cols = static_cast<size_t>(m);
    std::vector<int32_t> codes(rows * cols);
    for (size_t k = 0; k < cols; ++k) {
        const double p = p_low * std::pow(p_high / p_low, uniform(rng));
        bool any = rows == 0;
        while (!any) {
            for (size_t i = 0; i < rows; ++i) {
                const int32_t code = (uniform(rng) < p ? 1 : 0) + (uniform(rng) < p ? 1 : 0);
                codes[i * cols + k] = code;
                any = any || code != 0;
            }
        }
    }
    return codes;
}

}  // namespace bench
