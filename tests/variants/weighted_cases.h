// Inputs for the weighted IBS variant suite: classes of codes and kinds of
// weights, each kind mixed into ordinary positive weights.
#pragma once
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "random_genotypes.h"

namespace talvo_test {

// A class of codes: one of random_genotypes' classes, or allele counts with
// a rare outlier (so a few tiles and chunks meet codes beyond 0..2), or
// mostly 2 (so no marker is all zero).
struct WeightedCodes {
    const char* name;
    Codes base;
    enum Twist { none, outliers, mostly_two } twist;
};

inline const std::vector<WeightedCodes>& weighted_code_classes() {
    static const std::vector<WeightedCodes> classes = {
        {"allele_counts", Codes::allele_counts, WeightedCodes::none},
        {"rare_variants", Codes::rare_variants, WeightedCodes::none},
        {"small_signed", Codes::small_signed, WeightedCodes::none},
        {"full_range", Codes::full_range, WeightedCodes::none},
        {"extremes", Codes::extremes, WeightedCodes::none},
        {"rare_with_outliers", Codes::rare_variants, WeightedCodes::outliers},
        {"mostly_two", Codes::rare_variants, WeightedCodes::mostly_two},
    };
    return classes;
}

inline std::vector<int32_t> make_codes(const WeightedCodes& c, int32_t n, int32_t m, uint64_t seed) {
    auto g = random_genotypes(n, m, c.base, seed);
    std::mt19937_64 rng(seed ^ 0x5eedu);
    const int32_t outlier[] = {-1, 3, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    for (auto& z : g) {
        if (c.twist == WeightedCodes::outliers && rng() % 300 == 0) z = outlier[rng() % 4];
        if (c.twist == WeightedCodes::mostly_two) z = 2 - z;
    }
    return g;
}

enum class WeightKind {
    positive,        // uniform in (0.1, 10)
    powers_of_two,   // exact sums, so any stray rounding shows as an inexact flag
    zeros,           // +0.0 and -0.0
    negative,        // either sign
    infinite,        // +inf and -inf
    nan,             // quiet NaNs of either sign with payloads, and signalling NaNs
    subnormal,       // below the smallest normal
    huge,            // around 2^1023, where 2w overflows, and the largest double
};

inline std::vector<WeightKind> all_weight_kinds() {
    return {WeightKind::positive, WeightKind::powers_of_two, WeightKind::zeros,
            WeightKind::negative, WeightKind::infinite,      WeightKind::nan,
            WeightKind::subnormal, WeightKind::huge};
}

inline const char* weight_kind_name(WeightKind k) {
    switch (k) {
        case WeightKind::positive: return "positive";
        case WeightKind::powers_of_two: return "powers_of_two";
        case WeightKind::zeros: return "zeros";
        case WeightKind::negative: return "negative";
        case WeightKind::infinite: return "infinite";
        case WeightKind::nan: return "nan";
        case WeightKind::subnormal: return "subnormal";
        case WeightKind::huge: return "huge";
    }
    return "?";
}

inline double from_bits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// One weight of the kind.
inline double unusual_weight(WeightKind kind, std::mt19937_64& rng) {
    const double inf = std::numeric_limits<double>::infinity();
    const uint64_t r = rng();
    switch (kind) {
        case WeightKind::positive: break;
        case WeightKind::powers_of_two: return std::ldexp(1.0, static_cast<int>(r % 7) - 3);
        case WeightKind::zeros: return r % 2 ? 0.0 : -0.0;
        case WeightKind::negative: return -std::ldexp(1.0 + static_cast<double>(r % 100) / 7.0, static_cast<int>(r % 5));
        case WeightKind::infinite: return r % 3 ? inf : -inf;
        case WeightKind::nan: {
            const uint64_t payload = (r >> 8) & 0x0007ffffffffffffULL;
            switch (r % 3) {
                case 0: return from_bits(0x7ff8000000000000ULL | payload);
                case 1: return from_bits(0xfff8000000000000ULL | payload);
                default: return from_bits(0x7ff0000000000000ULL | (payload | 1));  // signalling
            }
        }
        case WeightKind::subnormal: return std::ldexp(static_cast<double>(1 + r % 1000), -1074 + static_cast<int>(r % 40));
        case WeightKind::huge: {
            const double near[] = {0x1p1023, std::nextafter(0x1p1023, 0.0), std::numeric_limits<double>::max(),
                                   -0x1p1023, 0x1.8p1022};
            return near[r % 5];
        }
    }
    return 0.1 + std::uniform_real_distribution<double>(0.0, 9.9)(rng);
}

// m weights: every third or so of the kind, the others ordinary positive
// (all of them of the kind for the exact kinds).
inline std::vector<double> make_weights(WeightKind kind, int32_t m, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<double> w(m > 0 ? static_cast<size_t>(m) : 0);
    for (auto& x : w) {
        const bool unusual = kind == WeightKind::powers_of_two || rng() % 3 == 0;
        x = unusual_weight(unusual ? kind : WeightKind::positive, rng);
    }
    return w;
}

inline std::string flag_names(int flags) {
    std::string s;
    if (flags & FE_INVALID) s += "invalid ";
    if (flags & FE_DIVBYZERO) s += "divbyzero ";
    if (flags & FE_OVERFLOW) s += "overflow ";
    if (flags & FE_UNDERFLOW) s += "underflow ";
    if (flags & FE_INEXACT) s += "inexact ";
    return s.empty() ? "none" : s;
}

}  // namespace talvo_test
