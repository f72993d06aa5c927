// Small wrappers that call the loaded library on std::vectors.
#pragma once
#include <cstdint>
#include <vector>

#include "talvo_library.h"

namespace talvo_test {

inline const TalvoLibrary& lib() { return TalvoLibrary::get(); }

// The matrix comes in by value, so the library writes into this function's own copy and a caller's
// filled vector can serve several calls.
inline std::vector<double> call_ibs(const std::vector<int32_t>& g, int32_t n, int32_t m,
                                    std::vector<double> kernel) {
    lib().ibs(g.data(), &n, &m, kernel.data());
    return kernel;
}

inline std::vector<double> call_interaction(const std::vector<int32_t>& g, int32_t n,
                                            int32_t m, std::vector<double> kernel) {
    lib().interaction(g.data(), &n, &m, kernel.data());
    return kernel;
}

// Weights go by reference: with a flag other than 1 the library writes the derived ones there, and
// tests read them afterwards.
inline std::vector<double> call_weighted(const std::vector<int32_t>& g, int32_t n, int32_t m,
                                         int32_t flag, std::vector<double>& weights,
                                         std::vector<double> kernel) {
    lib().weighted(g.data(), &n, &m, &flag, weights.data(), kernel.data());
    return kernel;
}

// For n <= 0 one element remains, giving the library a real address and tests an untouched value
// to find.
inline std::vector<double> square(int32_t n, double fill) {
    return std::vector<double>(n > 0 ? static_cast<size_t>(n) * static_cast<size_t>(n) : 1, fill);
}

}  // namespace talvo_test
