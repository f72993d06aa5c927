/*
 * Sends one kernel call either through the loaded library or straight to a chosen path, and
 * collects what it wrote for comparison. Direct calls also check that the path that ran is the one
 * expected_path predicts, so a test using them fails on a wrong fallback even when the numbers
 * agree. The helpers that take plain counts funnel into run_call_cells, which holds the only
 * branch between the two ways in.
 */
#include "routes.h"

#include <cstring>
#include <random>

#include "expected_path.h"
#include "literal/literal.h"
#include "talvo_library.h"
#include "paths.h"

namespace talvo_test {

std::vector<Route> all_routes() {
    std::vector<Route> routes;
    for (talvo::Path p : runnable_paths()) routes.push_back({talvo::path_name(p), false, p});
    // The path here is a filler: run_call_cells does not read it when entry_point is set.
    routes.push_back({"library", true, talvo::Path::literal});
    return routes;
}

Route widest_fast_route() {
    // Taking the last entry relies on the Path values being ordered from literal to widest; it is
    // literal itself if nothing else can run.
    const talvo::Path p = runnable_paths().back();
    return {talvo::path_name(p), false, p};
}

// The unweighted kernels get 0 too, but their calls never pass the flag on.
int32_t weight_flag(Kernel kernel) { return kernel == Kernel::weighted_supplied ? 1 : 0; }

talvo::Path run_call_cells(const Route& route, Kernel kernel, const int32_t* genotypes,
                    const int32_t* n, const int32_t* m, const int32_t* flag, double* weights,
                    double* kernel_matrix) {
    if (route.entry_point) {
        const TalvoLibrary& lib = TalvoLibrary::get();
        if (kernel == Kernel::ibs) lib.ibs(genotypes, n, m, kernel_matrix);
        else if (kernel == Kernel::interaction) lib.interaction(genotypes, n, m, kernel_matrix);
        else lib.weighted(genotypes, n, m, flag, weights, kernel_matrix);
        return talvo::Path::literal;
    }
    const talvo::KernelCall call{genotypes, *n, *m, kernel_matrix};
    talvo::Path ran;
    if (kernel == Kernel::ibs) {
        ran = talvo::run_ibs_on(route.path, call).path;
    } else if (kernel == Kernel::interaction) {
        ran = talvo::run_interaction_on(route.path, call).path;
    } else {
        // Must come before the run, which needs the total, and before the check below, which looks
        // for NaN in the weights as settled rather than as passed in.
        const double total = talvo::settle_weights(genotypes, *n, *m, *flag, weights);
        ran = talvo::run_weighted_ibs_on(route.path, {call, weights, total}).path;
    }
    // Every check by a path is also a check that the path ran where it can.
    EXPECT_STREQ(talvo::path_name(expected_path(kernel, route.path, genotypes, *n, *m, weights, kernel_matrix)),
                 talvo::path_name(ran))
        << kernel_name(kernel) << " N=" << *n << " M=" << *m;
    return ran;
}

talvo::Path run_call(const Route& route, Kernel kernel, const int32_t* genotypes, int32_t n,
                     int32_t m, double* weights, double* kernel_matrix) {
    const int32_t flag = weight_flag(kernel);
    // The cells are locals, so their addresses hold only until this call returns.
    return run_call_cells(route, kernel, genotypes, &n, &m, &flag, weights, kernel_matrix);
}

void fill_with_bits(double* first, size_t count, uint64_t bits) {
    // Copies bytes instead of assigning a double, so a signalling NaN pattern arrives unchanged.
    for (size_t e = 0; e < count; ++e) std::memcpy(first + e, &bits, sizeof bits);
}

Outputs outputs_of(const Route& route, Kernel kernel, const std::vector<int32_t>& genotypes,
                   int32_t n, int32_t m, const std::vector<double>& weights, uint64_t fill) {
    // The weights are copied, so a kernel that derives its own leaves the caller's vector intact
    // for the next route.
    Outputs out{poisoned_kernel(n), weights};
    fill_with_bits(out.kernel.data(), out.kernel.size(), fill);
    run_call(route, kernel, genotypes.data(), n, m, out.weights.data(), out.kernel.data());
    return out;
}

::testing::AssertionResult same_outputs(const Outputs& expected, const Outputs& actual) {
    ::testing::AssertionResult kernel = same_matrix(expected.kernel, actual.kernel);
    // The matrix is judged first; when it differs, the weights go unreported.
    if (!kernel) return kernel << " (kernel matrix)";
    ::testing::AssertionResult weights = same_matrix(expected.weights, actual.weights);
    if (!weights) return weights << " (weights)";
    return ::testing::AssertionSuccess();
}

std::vector<double> test_weights(int32_t m, uint64_t seed) {
    std::mt19937_64 rng(seed);
    // The lower bound keeps each weight, and so the total used as divisor, above zero.
    std::uniform_real_distribution<double> weight(0.05, 3.0);
    std::vector<double> w(m > 0 ? static_cast<size_t>(m) : 0);
    for (double& x : w) x = weight(rng);
    return w;
}

}  // namespace talvo_test
