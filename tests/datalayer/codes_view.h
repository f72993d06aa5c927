// In-memory codes as the C API takes them (talvo_genotypes), for tests, and
// the same codes in the other layout.
#pragma once
#include <cstring>
#include <vector>

#include "talvo_data.h"

namespace talvo_test {

inline talvo_genotypes codes_view(const std::vector<int32_t> &codes, const std::vector<uint8_t> &mask, int64_t n,
                                  int64_t m, int32_t layout = TALVO_INDIVIDUAL_MAJOR) {
    talvo_genotypes g;
    std::memset(&g, 0, sizeof g);
    g.codes = codes.data();
    g.individuals = n;
    g.markers = m;
    g.mask = mask.empty() ? nullptr : mask.data();
    g.layout = layout;
    return g;
}

// An individual-major n x m array as a marker-major one (element k * n + i).
template <class T>
std::vector<T> marker_major(const std::vector<T> &individual_major, int64_t n, int64_t m) {
    if (individual_major.empty()) return {};
    std::vector<T> out(individual_major.size());
    for (int64_t i = 0; i < n; ++i)
        for (int64_t k = 0; k < m; ++k)
            out[static_cast<size_t>(k * n + i)] = individual_major[static_cast<size_t>(i * m + k)];
    return out;
}

}  // namespace talvo_test
