/*
 * Selects the paths that tests can run and supplies the fill and the comparison for kernel
 * matrices. Both path lists keep the numeric order of the Path values, since the second filters
 * the first. Comparison is by bits, so a NaN matches only an identical NaN.
 */
#include "paths.h"

#include <cstring>

namespace talvo_test {

std::vector<talvo::Path> runnable_paths() {
    const talvo::CpuFeatures cpu = talvo::detect_cpu_features();
    std::vector<talvo::Path> paths;
    for (int p = 0; p < talvo::kPathCount; ++p)
        if (talvo::path_available(static_cast<talvo::Path>(p), cpu)) paths.push_back(static_cast<talvo::Path>(p));
    return paths;
}

std::vector<talvo::Path> fast_paths() {
    std::vector<talvo::Path> paths;
    for (talvo::Path p : runnable_paths())
        if (p != talvo::Path::literal) paths.push_back(p);
    return paths;
}

std::string path_param_name(const testing::TestParamInfo<talvo::Path>& info) {
    return talvo::path_name(info.param);
}

std::vector<double> poisoned_kernel(int32_t n) {
    // At least one cell, so a call with n <= 0 still gets a real address and a stray write there
    // shows. Widening before the product matters: 50000 * 50000 exceeds 32 bits.
    const size_t count = n > 0 ? static_cast<size_t>(n) * static_cast<size_t>(n) : 1;
    const uint64_t poison = kPoisonBits;
    double value;
    std::memcpy(&value, &poison, sizeof value);
    return std::vector<double>(count, value);
}

::testing::AssertionResult same_matrix(const std::vector<double>& expected,
                                       const std::vector<double>& actual) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "sizes differ";
    // The pointer form has no size check of its own, hence the test above.
    const long at = first_difference(expected.data(), actual.data(), expected.size());
    if (at < 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "element " << at << ": expected " << describe(expected[static_cast<size_t>(at)])
           << ", got " << describe(actual[static_cast<size_t>(at)]);
}

}  // namespace talvo_test
