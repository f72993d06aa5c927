// Kernels of in-memory codes through the C API against talvo.so itself, bit
// for bit: the missing calls settled here by the rules written out in the
// test (the mean code as the nearest code to s / c, ties to the larger;
// markers with a missing call dropped), then the library's function on what
// is left. The report says what was done, marker by marker.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "codes_view.h"
#include "talvo_data.h"
#include "talvo_library.h"

namespace {

struct Genotypes {
    int64_t n, m;
    std::vector<int32_t> codes;
    std::vector<uint8_t> mask;
    Genotypes(int64_t n_, int64_t m_, double missing, uint32_t seed) : n(n_), m(m_) {
        std::mt19937 random(seed);
        for (int64_t j = 0; j < n * m; ++j) {
            codes.push_back(static_cast<int32_t>(random() % 3));
            mask.push_back(random() % 1000 < missing * 1000);
        }
    }
    talvo_genotypes view() const { return talvo_test::codes_view(codes, mask, n, m); }
};

// The code nearest to s / c among 0, 1, 2, the larger of two as near.
int32_t nearest_code(int64_t s, int64_t c) {
    int32_t best = 0;
    for (int32_t v = 1; v <= 2; ++v) {
        const int64_t now = std::llabs(s - c * v), before = std::llabs(s - c * best);
        if (now <= before) best = v;
    }
    return best;
}

struct Reference {
    std::vector<int32_t> codes;   // n x used
    std::vector<int64_t> used;
    std::vector<int32_t> fill;    // per marker, -1 where none
    std::vector<int64_t> missing; // per marker
};

Reference settle(const Genotypes &g, int32_t policy) {
    Reference r;
    r.fill.assign(static_cast<size_t>(g.m), -1);
    r.missing.assign(static_cast<size_t>(g.m), 0);
    for (int64_t k = 0; k < g.m; ++k) {
        int64_t s = 0, c = 0;
        for (int64_t i = 0; i < g.n; ++i) {
            if (g.mask[static_cast<size_t>(i * g.m + k)]) ++r.missing[static_cast<size_t>(k)];
            else s += g.codes[static_cast<size_t>(i * g.m + k)], ++c;
        }
        if (r.missing[static_cast<size_t>(k)] == 0) r.used.push_back(k);
        else if (policy == TALVO_MISSING_MEAN) r.used.push_back(k), r.fill[static_cast<size_t>(k)] = nearest_code(s, c);
    }
    for (int64_t i = 0; i < g.n; ++i)
        for (int64_t k : r.used) {
            const size_t at = static_cast<size_t>(i * g.m + k);
            r.codes.push_back(g.mask[at] ? r.fill[static_cast<size_t>(k)] : g.codes[at]);
        }
    return r;
}

struct CodesCall {
    std::vector<double> kernel, weights;
    std::vector<int64_t> missing;
    std::vector<int32_t> fill;
    std::vector<uint8_t> use;
    talvo_kernel_report report;
    int rc;
    talvo_status status;
    CodesCall(const talvo_genotypes &g, const talvo_kernel_options &o)
        : kernel(static_cast<size_t>(g.individuals * g.individuals), -7.0),
          weights(static_cast<size_t>(g.markers), -1.0), missing(static_cast<size_t>(g.markers), -1),
          fill(static_cast<size_t>(g.markers), -9), use(static_cast<size_t>(g.markers), 9) {
        std::memset(&report, 0, sizeof report);
        report.missing_calls = missing.data();
        report.fill_codes = fill.data();
        report.marker_use = use.data();
        report.weights = weights.data();
        rc = talvo_kernel_codes(&g, &o, kernel.data(), &report, nullptr, &status);
    }
};

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(KernelsOfCodes, EqualTheLibraryAfterTheMissingCallsAreSettled) {
    const auto &lib = talvo_test::TalvoLibrary::get();
    const Genotypes g(9, 60, 0.05, 3);
    std::vector<double> supplied;
    for (int64_t k = 0; k < g.m; ++k) supplied.push_back(0.25 + 0.125 * static_cast<double>(k % 7));
    for (int32_t kernel : {TALVO_KERNEL_IBS, TALVO_KERNEL_WEIGHTED_IBS, TALVO_KERNEL_INTERACTION})
        for (int32_t policy : {TALVO_MISSING_MEAN, TALVO_MISSING_DROP})
            for (bool given : {false, true}) {
                if (given && kernel != TALVO_KERNEL_WEIGHTED_IBS) continue;
                SCOPED_TRACE(testing::Message() << "kernel " << kernel << " policy " << policy << " given " << given);
                talvo_kernel_options o;
                std::memset(&o, 0, sizeof o);
                o.kernel = kernel;
                o.missing = policy;
                o.weights = given ? supplied.data() : nullptr;
                const CodesCall run(g.view(), o);
                ASSERT_EQ(run.rc, TALVO_OK) << run.status.message;

                const Reference ref = settle(g, policy);
                const int32_t n = static_cast<int32_t>(g.n), m = static_cast<int32_t>(ref.used.size());
                std::vector<double> want(static_cast<size_t>(g.n * g.n)), w;
                for (int64_t k : ref.used) w.push_back(given ? supplied[static_cast<size_t>(k)] : 0.0);
                const int32_t flag = given ? 1 : 0;
                if (kernel == TALVO_KERNEL_IBS) lib.ibs(ref.codes.data(), &n, &m, want.data());
                else if (kernel == TALVO_KERNEL_INTERACTION) lib.interaction(ref.codes.data(), &n, &m, want.data());
                else lib.weighted(ref.codes.data(), &n, &m, &flag, w.data(), want.data());
                EXPECT_TRUE(same_bits(run.kernel, want));

                int64_t total = 0, hit = 0;
                for (int64_t k = 0; k < g.m; ++k) {
                    total += ref.missing[static_cast<size_t>(k)];
                    hit += ref.missing[static_cast<size_t>(k)] > 0;
                    EXPECT_EQ(run.missing[static_cast<size_t>(k)], ref.missing[static_cast<size_t>(k)]);
                    EXPECT_EQ(run.fill[static_cast<size_t>(k)], ref.fill[static_cast<size_t>(k)]);
                }
                EXPECT_EQ(run.report.total_missing, total);
                EXPECT_EQ(run.report.markers_with_missing, hit);
                ASSERT_GT(hit, 0);  // the fixture has missing calls to settle
                EXPECT_EQ(run.report.markers_used, m);
                double sum = 0.0;
                for (size_t j = 0; j < ref.used.size(); ++j) {
                    const size_t k = static_cast<size_t>(ref.used[j]);
                    EXPECT_EQ(run.use[k], TALVO_MARKER_USED);
                    if (kernel == TALVO_KERNEL_WEIGHTED_IBS) EXPECT_EQ(run.weights[k], w[j]) << "marker " << k;
                    sum += w[j];
                }
                if (kernel == TALVO_KERNEL_WEIGHTED_IBS) EXPECT_EQ(run.report.weight_total, sum);
                if (policy == TALVO_MISSING_DROP)
                    for (int64_t k = 0; k < g.m; ++k)
                        if (ref.missing[static_cast<size_t>(k)]) EXPECT_EQ(run.use[static_cast<size_t>(k)], TALVO_MARKER_DROPPED);
            }
}

// R holds missing calls as NA_integer_ (INT_MIN) in the codes themselves.
TEST(KernelsOfCodes, AMissingCodeStandsForTheMask) {
    Genotypes g(6, 25, 0.1, 5);
    talvo_kernel_options o;
    std::memset(&o, 0, sizeof o);
    o.kernel = TALVO_KERNEL_IBS;
    o.missing = TALVO_MISSING_MEAN;
    const CodesCall by_mask(g.view(), o);
    for (size_t j = 0; j < g.codes.size(); ++j)
        if (g.mask[j]) g.codes[j] = INT_MIN;
    talvo_genotypes by_code = g.view();
    by_code.mask = nullptr;
    by_code.use_missing_code = 1;
    by_code.missing_code = INT_MIN;
    const CodesCall run(by_code, o);
    ASSERT_EQ(run.rc, TALVO_OK) << run.status.message;
    EXPECT_TRUE(same_bits(run.kernel, by_mask.kernel));
    EXPECT_EQ(run.report.total_missing, by_mask.report.total_missing);
}

// codes "any": any 32-bit code reaches the library as it is.
TEST(KernelsOfCodes, AnyCodesPassUnchanged) {
    const auto &lib = talvo_test::TalvoLibrary::get();
    const std::vector<int32_t> codes = {INT_MIN, 7, -3, INT_MAX, 0, 2};
    talvo_genotypes g;
    std::memset(&g, 0, sizeof g);
    g.codes = codes.data();
    g.individuals = 3;
    g.markers = 2;
    talvo_kernel_options o;
    std::memset(&o, 0, sizeof o);
    o.kernel = TALVO_KERNEL_INTERACTION;
    o.codes = TALVO_CODES_ANY;
    std::vector<double> got(9), want(9);
    talvo_status status;
    ASSERT_EQ(talvo_kernel_codes(&g, &o, got.data(), nullptr, nullptr, &status), TALVO_OK) << status.message;
    const int32_t n = 3, m = 2;
    lib.interaction(codes.data(), &n, &m, want.data());
    EXPECT_TRUE(same_bits(got, want));
    o.codes = TALVO_CODES_GENOTYPE;
    EXPECT_EQ(talvo_kernel_codes(&g, &o, got.data(), nullptr, nullptr, &status), TALVO_VALUE);
}

}  // namespace
