// At shapes that take the fast paths, by every route: inputs are never
// written (they sit on read-only pages), nothing just outside any array is
// read or written (each array is flush against an inaccessible page, once
// after its end and once before its start), and the output's prior contents
// never matter (the two runs start from different fills and must give the
// same bits, equal to the literal path's on ordinary memory).
#include <gtest/gtest.h>

#include <cstring>

#include "guarded_memory.h"
#include "random_genotypes.h"
#include "routes.h"

namespace talvo_test {
namespace {

struct Shape {
    int32_t n, m;
    Codes codes;
};

// Odd counts leave partial vector blocks at every row end and matrix edge.
const Shape kShapes[] = {{67, 1031, Codes::allele_counts}, {130, 2053, Codes::small_signed},
                         {257, 515, Codes::rare_variants}, {33, 4099, Codes::extremes},
                         {64, 4096, Codes::allele_counts}};

const uint64_t kZeroBits = 0;  // +0.0: an output that is added to rather than set shows

Outputs run_fenced(const Route& route, Kernel kernel, const std::vector<int32_t>& source,
                   int32_t n, int32_t m, const std::vector<double>& supplied, Fence fence,
                   uint64_t fill) {
    GuardedArray<int32_t> g(source.size(), fence);
    std::memcpy(g.data(), source.data(), source.size() * sizeof(int32_t));
    g.make_read_only();

    GuardedArray<int32_t> cells(3, fence);
    cells[0] = n;
    cells[1] = m;
    cells[2] = weight_flag(kernel);
    cells.make_read_only();

    GuardedArray<double> w(supplied.size(), fence);
    if (kernel == Kernel::weighted_supplied) {
        std::memcpy(w.data(), supplied.data(), supplied.size() * sizeof(double));
        w.make_read_only();
    } else {
        fill_with_bits(w.data(), w.size(), fill);
    }

    const size_t cells_n = static_cast<size_t>(n) * static_cast<size_t>(n);
    GuardedArray<double> k(cells_n, fence);
    fill_with_bits(k.data(), cells_n, fill);

    run_call_cells(route, kernel, g.data(), &cells[0], &cells[1], &cells[2], w.data(), k.data());

    Outputs out;
    out.kernel.assign(k.data(), k.data() + cells_n);
    out.weights.assign(w.data(), w.data() + w.size());
    if (kernel != Kernel::weighted_derived && kernel != Kernel::weighted_supplied)
        out.weights = supplied;  // unused by the kernel; the comparison then ignores it
    return out;
}

TEST(FencedFastShapes, InputsReadOnlyNothingOutsideTouchedPriorContentsIrrelevant) {
    const Route literal = all_routes().front();
    uint64_t seed = 11;
    for (const Shape& s : kShapes) {
        const auto g = random_genotypes(s.n, s.m, s.codes, seed++);
        const auto supplied = test_weights(s.m, seed++);
        for (Kernel kernel : kAllKernels) {
            const Outputs expected = outputs_of(literal, kernel, g, s.n, s.m, supplied);
            for (const Route& route : all_routes()) {
                SCOPED_TRACE(testing::Message() << kernel_name(kernel) << " by " << route.name
                                                << ", N=" << s.n << " M=" << s.m << " codes "
                                                << codes_name(s.codes));
                EXPECT_TRUE(same_outputs(expected, run_fenced(route, kernel, g, s.n, s.m, supplied,
                                                              Fence::after, kPoisonBits)))
                    << " (fenced after, poisoned beforehand)";
                EXPECT_TRUE(same_outputs(expected, run_fenced(route, kernel, g, s.n, s.m, supplied,
                                                              Fence::before, kZeroBits)))
                    << " (fenced before, zeroed beforehand)";
            }
        }
    }
}

}  // namespace
}  // namespace talvo_test
