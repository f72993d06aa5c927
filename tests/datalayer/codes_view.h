// In-memory codes as the C API takes them (talvo_genotypes), for tests.
#pragma once
#include <cstring>
#include <vector>

#include "talvo_data.h"

namespace talvo_test {

inline talvo_genotypes codes_view(const std::vector<int32_t> &codes, const std::vector<uint8_t> &mask, int64_t n,
                                  int64_t m) {
    talvo_genotypes g;
    std::memset(&g, 0, sizeof g);
    g.codes = codes.data();
    g.individuals = n;
    g.markers = m;
    g.mask = mask.empty() ? nullptr : mask.data();
    return g;
}

}  // namespace talvo_test
