// Every kernel, by every route, runs on a thread with a 64 KiB stack; the
// stack holds no working memory sized by N or M. An overflow hits an
// inaccessible page and kills the test.
//
// The fast paths and the library's entry points run at shapes that take the
// fast paths; the literal path, whose stack use does not depend on the shape,
// at a smaller one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "bits.h"
#include "random_genotypes.h"
#include "routes.h"
#include "small_stack.h"
#include "talvo_library.h"
#include "paths.h"

namespace talvo_test {
namespace {

struct Shape {
    int32_t n, m;
    Codes codes;
};

const Shape kFastShapes[] = {{300, 3000, Codes::allele_counts}, {131, 3001, Codes::small_signed}};
const Shape kLiteralShape = {40, 3000, Codes::allele_counts};

// Every cell written, and the matrix symmetric bit for bit.
::testing::AssertionResult filled_and_symmetric(const std::vector<double>& k, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const double a = k[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)];
            const double b = k[static_cast<size_t>(j) * static_cast<size_t>(n) + static_cast<size_t>(i)];
            if (bits_of(a) == kPoisonBits || !same_bits(a, b))
                return ::testing::AssertionFailure() << "element (" << i << ", " << j << ") "
                                                     << describe(a) << ", (" << j << ", " << i
                                                     << ") " << describe(b);
        }
    return ::testing::AssertionSuccess();
}

TEST(BoundedStack, EveryKernelAndRouteOnA64KiBThreadStack) {
    TalvoLibrary::get();  // loaded here, not on the small stack
    std::map<std::string, size_t> deepest;
    for (const Route& route : all_routes()) {
        const bool literal = !route.entry_point && route.path == talvo::Path::literal;
        std::vector<Shape> shapes(std::begin(kFastShapes), std::end(kFastShapes));
        if (literal) shapes = {kLiteralShape};
        for (const Shape& s : shapes) {
            const auto g = random_genotypes(s.n, s.m, s.codes, 300 + static_cast<uint64_t>(s.n));
            for (Kernel kernel : kAllKernels) {
                SCOPED_TRACE(testing::Message() << kernel_name(kernel) << " by " << route.name
                                                << ", N=" << s.n << " M=" << s.m);
                Outputs out{poisoned_kernel(s.n), test_weights(s.m, 3000)};
                const size_t used = run_on_small_stack([&] {
                    run_call(route, kernel, g.data(), s.n, s.m, out.weights.data(),
                             out.kernel.data());
                });
                deepest[route.name] = std::max(deepest[route.name], used);
                EXPECT_TRUE(filled_and_symmetric(out.kernel, s.n));
            }
        }
    }
    for (const auto& [route, used] : deepest) {
        std::printf("deepest stack by %s: %zu of %zu bytes (thread start-up included)\n",
                    route.c_str(), used, kSmallStackBytes);
        RecordProperty("stack_bytes_" + route, static_cast<int>(used));
    }
}

}  // namespace
}  // namespace talvo_test
