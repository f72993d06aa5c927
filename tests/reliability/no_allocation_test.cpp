// No call allocates: the heap counter sees no operation while any kernel runs,
// by any route, at small shapes and at shapes that take the fast paths. The
// counter itself is shown to see allocations made by the test binary and by a
// shared library (the C library's strdup), so a silent counter cannot pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "heap_counter.h"
#include "random_genotypes.h"
#include "routes.h"
#include "talvo_library.h"
#include "paths.h"

namespace talvo_test {
namespace {

// Through volatile pointers, so the compiler can neither elide nor merge them.
void* (*volatile do_malloc)(size_t) = std::malloc;
void (*volatile do_free)(void*) = std::free;
char* (*volatile do_strdup)(const char*) = strdup;

TEST(NoAllocation, CounterSeesTheTestAndSharedLibraries) {
    long direct = 0, from_libc = 0, from_new = 0;
    {
        HeapCounter counter;
        do_free(do_malloc(24));
        direct = counter.operations();
    }
    {
        HeapCounter counter;
        do_free(do_strdup("allocated inside libc"));
        from_libc = counter.operations();
    }
    {
        HeapCounter counter;
        int* volatile p = new int(7);
        delete p;
        from_new = counter.operations();
    }
    EXPECT_GE(direct, 2);
    EXPECT_GE(from_libc, 2);
    EXPECT_GE(from_new, 2);
}

struct Shape {
    int32_t n, m;
    Codes codes;
};

TEST(NoAllocation, NoHeapOperationDuringAnyCall) {
    TalvoLibrary::get();  // loading the library allocates; calling it must not
    const Shape shapes[] = {{1, 5, Codes::allele_counts}, {3, 3, Codes::allele_counts},
                            {37, 129, Codes::extremes}, {200, 2000, Codes::allele_counts},
                            {97, 1031, Codes::small_signed}};
    for (const Shape& s : shapes) {
        const auto g = random_genotypes(s.n, s.m, s.codes, 40 + static_cast<uint64_t>(s.n));
        for (Kernel kernel : kAllKernels)
            for (const Route& route : all_routes()) {
                Outputs out{poisoned_kernel(s.n), test_weights(s.m, 5)};
                long operations = 0;
                {
                    HeapCounter counter;
                    run_call(route, kernel, g.data(), s.n, s.m, out.weights.data(),
                             out.kernel.data());
                    operations = counter.operations();
                }
                EXPECT_EQ(operations, 0) << kernel_name(kernel) << " by " << route.name
                                         << ", N=" << s.n << " M=" << s.m;
            }
    }
}

}  // namespace
}  // namespace talvo_test
