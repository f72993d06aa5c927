// What a caller can observe of the library's memory behaviour: inputs are
// never written, nothing outside the arrays is touched, every element of the
// kernel is written, and the matrix is symmetric bit for bit.
//
// Inputs live on read-only pages and every array is fenced by inaccessible
// pages, once flush against the page after it and once against the page
// before it, so a stray access at either end faults.
#include <gtest/gtest.h>

#include <cstring>

#include "bits.h"
#include "calls.h"
#include "guarded_memory.h"
#include "kernel_kinds.h"
#include "random_genotypes.h"

namespace talvo_test {
namespace {


struct Shape {
    int32_t n, m;
};

const Shape kShapes[] = {{1, 1}, {2, 3}, {3, 2}, {5, 64}, {9, 65}, {37, 129}, {70, 300}, {130, 33}};
const Codes kCodes[] = {Codes::allele_counts, Codes::small_signed, Codes::full_range};

void run_fenced(Kernel kernel, Shape s, Codes codes, Fence fence) {
    SCOPED_TRACE(testing::Message() << kernel_name(kernel) << " N=" << s.n << " M=" << s.m
                                    << " codes=" << codes_name(codes)
                                    << (fence == Fence::after ? " fence after" : " fence before"));
    const auto source = random_genotypes(s.n, s.m, codes, 77u * static_cast<uint64_t>(s.n) + s.m);
    GuardedArray<int32_t> g(source.size(), fence);
    std::memcpy(g.data(), source.data(), source.size() * sizeof(int32_t));
    g.make_read_only();

    const size_t cells = static_cast<size_t>(s.n) * static_cast<size_t>(s.n);
    GuardedArray<double> k(cells, fence);
    for (size_t e = 0; e < cells; ++e) std::memcpy(&k[e], &kPoisonBits, sizeof(double));

    GuardedArray<double> w(static_cast<size_t>(s.m), fence);
    for (int32_t c = 0; c < s.m; ++c) w[static_cast<size_t>(c)] = 0.25 + c;
    GuardedArray<int32_t> counts(3, fence);
    counts[0] = s.n;
    counts[1] = s.m;
    counts[2] = kernel == Kernel::weighted_supplied ? 1 : 0;
    if (kernel == Kernel::weighted_supplied) w.make_read_only();
    counts.make_read_only();

    switch (kernel) {
        case Kernel::ibs: lib().ibs(g.data(), &counts[0], &counts[1], k.data()); break;
        case Kernel::interaction:
            lib().interaction(g.data(), &counts[0], &counts[1], k.data());
            break;
        default:
            lib().weighted(g.data(), &counts[0], &counts[1], &counts[2], w.data(), k.data());
            break;
    }

    for (int32_t i = 0; i < s.n; ++i)
        for (int32_t j = 0; j < s.n; ++j) {
            const double a = k[static_cast<size_t>(i) * s.n + j];
            const double b = k[static_cast<size_t>(j) * s.n + i];
            ASSERT_NE(bits_of(a), kPoisonBits) << "element (" << i << ", " << j << ") not written";
            ASSERT_TRUE(same_bits(a, b)) << "(" << i << ", " << j << ") " << describe(a)
                                         << " vs " << describe(b);
        }
}

TEST(MemoryContract, InputsReadOnlyArraysFencedEveryElementWrittenSymmetric) {
    for (Kernel kernel : kAllKernels)
        for (const Shape& s : kShapes)
            for (Codes c : kCodes)
                for (Fence f : {Fence::after, Fence::before}) run_fenced(kernel, s, c, f);
}

}  // namespace
}  // namespace talvo_test
