// Random genotype matrices of the code classes the kernels must handle.
#pragma once
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace talvo_test {

enum class Codes {
    allele_counts,  // 0, 1, 2 uniformly
    rare_variants,  // binomial(2, p) per marker, p in 0.001..0.05: mostly 0
    small_signed,   // -2..2
    full_range,     // any 32-bit value
    extremes,       // INT_MIN, INT_MAX and values next to them, mixed with 0..2
};

inline const char* codes_name(Codes c) {
    switch (c) {
        case Codes::allele_counts: return "allele_counts";
        case Codes::rare_variants: return "rare_variants";
        case Codes::small_signed: return "small_signed";
        case Codes::full_range: return "full_range";
        case Codes::extremes: return "extremes";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// n rows of m codes, individual-major.
inline std::vector<int32_t> random_genotypes(int32_t n, int32_t m, Codes kind, uint64_t seed) {
    std::mt19937_64 rng(seed);
    // A zero or negative dimension gives an empty matrix; testing the signs first keeps a negative
    // count from being cast to a huge size.
    const size_t count = n > 0 && m > 0 ? static_cast<size_t>(n) * static_cast<size_t>(m) : 0;
    std::vector<int32_t> g(count);
    if (count == 0) return g;
    const int32_t lo = std::numeric_limits<int32_t>::min();
    const int32_t hi = std::numeric_limits<int32_t>::max();
    // The draw for extremes indexes this table with 0..9, so its length and that range must change
    // together.
    const int32_t extreme[] = {lo, lo + 1, hi, hi - 1, -1, 0, 1, 2, 3, -2};
    std::vector<double> freq(static_cast<size_t>(m));
    // Drawn for every kind, not just rare_variants. This advances the generator by m draws' worth
    // before the first code, so skipping it elsewhere would change the matrices that existing
    // seeds produce.
    for (auto& p : freq) p = std::uniform_real_distribution<double>(0.001, 0.05)(rng);
    for (size_t e = 0; e < count; ++e) {
        // The marker of element e: with m = 5, e = 7 is marker 2 of individual 1, so all
        // individuals share that marker's frequency.
        const size_t k = e % static_cast<size_t>(m);
        switch (kind) {
            case Codes::allele_counts:
                g[e] = std::uniform_int_distribution<int32_t>(0, 2)(rng);
                break;
            case Codes::rare_variants:
                g[e] = std::binomial_distribution<int32_t>(2, freq[k])(rng);
                break;
            case Codes::small_signed:
                g[e] = std::uniform_int_distribution<int32_t>(-2, 2)(rng);
                break;
            case Codes::full_range:
                // Both bounds are inclusive, so INT_MIN and INT_MAX can occur.
                g[e] = std::uniform_int_distribution<int32_t>(lo, hi)(rng);
                break;
            case Codes::extremes:
                g[e] = extreme[std::uniform_int_distribution<int>(0, 9)(rng)];
                break;
        }
    }
    return g;
}

}  // namespace talvo_test
