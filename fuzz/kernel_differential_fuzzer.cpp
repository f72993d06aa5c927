// Differential fuzzing of every path against the literal one.
//
// Each input decodes to one call (kernel_input.h). Each kernel runs by the
// literal path, by every other path this build has and this CPU can run, and
// through its exported entry point; all of them must leave the same bits in
// the kernel matrix and in the weight vector, the same errno and the same
// floating-point exception flags. The literal results must also equal the
// naive transcription of the tests, bit for bit. Where a fast path can give
// the literal bits (tests/support/expected_path.h), it must be the path that
// ran; and structured inputs (kernel_input.h), whose values are exact
// integers within the bounds, must give those integers. Built with AddressSanitizer
// and UndefinedBehaviorSanitizer, so an out-of-bounds access, a signed
// overflow or a truncated position aborts as well.
#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bits.h"
#include "dispatch/dispatch.h"
#include "expected_path.h"
#include "kernel_input.h"
#include "literal/literal.h"
#include "naive_kernels.h"
#include "talvo.h"
#include "paths.h"

namespace talvo_fuzz {
namespace {

constexpr uint64_t kFillA = talvo_test::kPoisonBits;  // signalling NaN
constexpr uint64_t kFillB = 0;                      // +0.0

struct Observed {
    std::vector<double> kernel, weights;
    int error = 0, flags = 0;
};

std::vector<double> filled(size_t count, uint64_t bits) {
    std::vector<double> v(count);
    for (double& x : v) std::memcpy(&x, &bits, sizeof x);
    return v;
}

// Runs `call(kernel, weights)` on fresh outputs: the kernel matrix filled
// with `fill` (at least one cell, so "nothing written" is visible), the
// weights as decoded (plus one cell past them that must stay as it is).
Observed observe(const KernelInput& in, uint64_t fill,
                 const std::function<void(double*, double*)>& call) {
    const size_t n = in.n > 0 ? static_cast<size_t>(in.n) : 0;
    Observed o;
    o.kernel = filled(n > 0 ? n * n : 1, fill);
    o.weights = in.weights;
    o.weights.push_back(-1.5);
    errno = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    call(o.kernel.data(), o.weights.data());
    o.flags = std::fetestexcept(FE_ALL_EXCEPT);
    o.error = errno;
    return o;
}

using talvo_test::first_difference;

std::string bits(double x) { return talvo_test::describe(x); }

[[noreturn]] void mismatch(const char* kernel, const std::string& route, const KernelInput& in,
                           const std::string& what) {
    std::fprintf(stderr, "\n%s by %s differs from the literal path (%s): %s\n", kernel,
                 route.c_str(), describe(in).c_str(), what.c_str());
    std::abort();
}

void expect_same(const char* kernel, const std::string& route, const KernelInput& in,
                 const Observed& want, const Observed& got, bool compare_status) {
    const long k = first_difference(want.kernel, got.kernel);
    if (k >= 0)
        mismatch(kernel, route, in, "kernel element " + std::to_string(k) + ": " +
                                        bits(want.kernel[static_cast<size_t>(k)]) + " vs " +
                                        bits(got.kernel[static_cast<size_t>(k)]));
    const long w = first_difference(want.weights, got.weights);
    if (w >= 0)
        mismatch(kernel, route, in, "weight " + std::to_string(w) + ": " +
                                        bits(want.weights[static_cast<size_t>(w)]) + " vs " +
                                        bits(got.weights[static_cast<size_t>(w)]));
    if (!compare_status) return;
    if (want.error != got.error)
        mismatch(kernel, route, in, "errno " + std::to_string(want.error) + " vs " +
                                        std::to_string(got.error));
    if (want.flags != got.flags)
        mismatch(kernel, route, in, "exception flags " + std::to_string(want.flags) + " vs " +
                                        std::to_string(got.flags));
}

[[noreturn]] void wrong_path(const char* kernel, talvo::Path asked, talvo::Path ran, talvo::Path expected,
                            const KernelInput& in) {
    std::fprintf(stderr, "\n%s by %s: %s ran, %s expected (%s)\n", kernel, talvo::path_name(asked),
                 talvo::path_name(ran), talvo::path_name(expected), describe(in).c_str());
    std::abort();
}

// The exact integer value of pair (i, j) of a structured input, when the
// kernel is IBS or interaction and its fast paths may take the input (which
// means every partial value of the literal steps is an integer within 2^53).
bool exact_value(const char* kernel, const KernelInput& in, int32_t i, int32_t j, double* v) {
    const bool ibs = std::strcmp(kernel, "Kernel_IBS") == 0;
    if (!ibs && std::strcmp(kernel, "Kernel_2wayIX") != 0) return false;
    const int32_t* g = in.codes.data();
    if (ibs ? !talvo_test::ibs_fast_eligible(g, in.n, in.m) : !talvo_test::interaction_fast_eligible(g, in.n, in.m))
        return false;
    const int32_t* zi = g + static_cast<size_t>(i) * static_cast<size_t>(in.m);
    const int32_t* zj = g + static_cast<size_t>(j) * static_cast<size_t>(in.m);
    __int128 s = 0, q = 0;
    for (int32_t k = 0; k < in.m; ++k) {
        if (ibs) {
            s += talvo_test::mod32(2 - int64_t{talvo_test::naive_abs32(talvo_test::mod32(int64_t{zi[k]} - zj[k]))});
        } else {
            const __int128 d = __int128{zi[k]} * zj[k];
            s += d;
            q += d * d;
        }
    }
    if (ibs) {
        *v = i == j ? 1.0 : (static_cast<double>(static_cast<int64_t>(s)) * 0.5) / static_cast<double>(in.m);
    } else {
        *v = static_cast<double>(static_cast<int64_t>(1 + s + (s * s - q) / 2));
    }
    return true;
}

void expect_exact(const char* kernel, const KernelInput& in, const Observed& literal) {
    if (in.shape != KernelInput::Shape::structured) return;
    for (int32_t i = 0; i < in.n; ++i)
        for (int32_t j = 0; j < in.n; ++j) {
            double v = 0;
            if (!exact_value(kernel, in, i, j, &v)) return;
            const double got = literal.kernel[static_cast<size_t>(i) * static_cast<size_t>(in.n) + static_cast<size_t>(j)];
            if (std::memcmp(&v, &got, sizeof v) != 0)
                mismatch(kernel, std::string("the exact integers"), in, "element (" + std::to_string(i) + ", " + std::to_string(j) +
                                                            "): " + bits(v) + " vs " + bits(got));
        }
}

// The literal path, every other path, the entry point and the naive
// transcription of one kernel. Outputs start from another fill than the
// literal's whenever the kernel writes all of its matrix.
void compare_kernel(const char* name, const KernelInput& in,
                    const std::function<talvo::Path(talvo::Path, double*, double*)>& on_path,
                    const std::function<void(double*, double*)>& entry,
                    const std::function<void(double*, double*)>& naive) {
    const uint64_t other_fill = in.n > 0 ? kFillB : kFillA;
    const Observed literal = observe(in, kFillA, [&](double* k, double* w) {
        on_path(talvo::Path::literal, k, w);
    });
    for (talvo::Path p : talvo_test::runnable_paths()) {
        if (p == talvo::Path::literal) continue;
        const Observed got = observe(in, other_fill, [&](double* k, double* w) { on_path(p, k, w); });
        expect_same(name, talvo::path_name(p), in, literal, got, true);
    }
    expect_exact(name, in, literal);
    expect_same(name, "the entry point", in, literal, observe(in, other_fill, entry), true);
    expect_same(name, "the naive transcription", in, literal, observe(in, kFillA, naive), false);
}

}  // namespace
}  // namespace talvo_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo_fuzz;
    const KernelInput in = decode(data, size);
    const int32_t* g = in.codes.data();
    const int32_t n = in.n, m = in.m, flag = in.flag;

    compare_kernel(
        "Kernel_IBS", in,
        [&](talvo::Path p, double* k, double*) {
            const talvo::Path ran = talvo::run_ibs_on(p, {g, n, m, k}).path;
            const talvo::Path expected = talvo_test::expected_path(talvo_test::Kernel::ibs, p, g, n, m);
            if (ran != expected) wrong_path("Kernel_IBS", p, ran, expected, in);
            return ran;
        },
        [&](double* k, double*) { Kernel_IBS(g, &n, &m, k); },
        [&](double* k, double*) { talvo_test::naive_ibs(g, n, m, k); });

    compare_kernel(
        "Kernel_IBS_Weight", in,
        [&](talvo::Path p, double* k, double* w) {
            const double total = talvo::settle_weights(g, n, m, flag, w);
            const talvo::Path ran = talvo::run_weighted_ibs_on(p, {{g, n, m, k}, w, total}).path;
            const talvo::Path expected =
                talvo_test::expected_path(talvo_test::Kernel::weighted_supplied, p, g, n, m, w, k);
            if (ran != expected) wrong_path("Kernel_IBS_Weight", p, ran, expected, in);
            return ran;
        },
        [&](double* k, double* w) { Kernel_IBS_Weight(g, &n, &m, &flag, w, k); },
        [&](double* k, double* w) { talvo_test::naive_weighted(g, n, m, flag, w, k); });

    compare_kernel(
        "Kernel_2wayIX", in,
        [&](talvo::Path p, double* k, double*) {
            const talvo::Path ran = talvo::run_interaction_on(p, {g, n, m, k}).path;
            const talvo::Path expected = talvo_test::expected_path(talvo_test::Kernel::interaction, p, g, n, m);
            if (ran != expected) wrong_path("Kernel_2wayIX", p, ran, expected, in);
            return ran;
        },
        [&](double* k, double*) { Kernel_2wayIX(g, &n, &m, k); },
        [&](double* k, double*) { talvo_test::naive_interaction(g, n, m, k); });
    return 0;
}
