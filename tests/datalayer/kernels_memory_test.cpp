// Kernels of in-memory codes through the C API against talvo.so itself, bit
// for bit, in both layouts and under every policy: the missing calls settled
// here by the rules written out in the test (the mean code as the nearest
// code to s / c, ties to the larger; markers with a missing call dropped),
// then the library's function on what is left. The report says what was
// done, marker by marker, and which of the two ran: the kernel engine
// (packing blocks from the caller's array, no copy of the codes) wherever
// missing calls are filled or dropped, the library for codes without a
// missing call (transposed for it when marker-major).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codes_view.h"
#include "talvo_data.h"
#include "talvo_library.h"

namespace {

// Codes individual-major, and the same codes marker-major.
struct Genotypes {
    int64_t n, m;
    std::vector<int32_t> codes, codes_by_marker;
    std::vector<uint8_t> mask, mask_by_marker;
    Genotypes(int64_t n_, int64_t m_, double missing, uint32_t seed) : n(n_), m(m_) {
        std::mt19937 random(seed);
        for (int64_t j = 0; j < n * m; ++j) {
            codes.push_back(static_cast<int32_t>(random() % 3));
            mask.push_back(random() % 1000 < missing * 1000);
        }
        relayout();
    }
    void relayout() {
        codes_by_marker = talvo_test::marker_major(codes, n, m);
        mask_by_marker = talvo_test::marker_major(mask, n, m);
    }
    talvo_genotypes view(int32_t layout = TALVO_INDIVIDUAL_MAJOR) const {
        return layout == TALVO_MARKER_MAJOR ? talvo_test::codes_view(codes_by_marker, mask_by_marker, n, m, layout)
                                            : talvo_test::codes_view(codes, mask, n, m);
    }
};

const int32_t kLayouts[] = {TALVO_INDIVIDUAL_MAJOR, TALVO_MARKER_MAJOR};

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
    CodesCall(const talvo_genotypes &g, const talvo_kernel_options &o, const talvo_host *host = nullptr)
        : kernel(static_cast<size_t>(g.individuals * g.individuals), -7.0),
          weights(static_cast<size_t>(g.markers), -1.0), missing(static_cast<size_t>(g.markers), -1),
          fill(static_cast<size_t>(g.markers), -9), use(static_cast<size_t>(g.markers), 9) {
        std::memset(&report, 0, sizeof report);
        report.missing_calls = missing.data();
        report.fill_codes = fill.data();
        report.marker_use = use.data();
        report.weights = weights.data();
        rc = talvo_kernel_codes(&g, &o, kernel.data(), &report, host, &status);
    }
    bool engine_ran() const { return report.path != 0; }
};

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// 37 individuals (not a whole byte of calls), 150 markers (three words of
// 64), with 5% of the calls missing; "error" on the same codes complete.
TEST(KernelsOfCodes, EqualTheLibraryAfterTheMissingCallsAreSettled) {
    const auto &lib = talvo_test::TalvoLibrary::get();
    const Genotypes with_missing(37, 150, 0.05, 3);
    Genotypes complete = with_missing;
    complete.mask.assign(complete.mask.size(), 0);
    complete.relayout();
    std::vector<double> supplied;
    for (int64_t k = 0; k < with_missing.m; ++k) supplied.push_back(0.25 + 0.125 * static_cast<double>(k % 7));
    for (int32_t kernel : {TALVO_KERNEL_IBS, TALVO_KERNEL_WEIGHTED_IBS, TALVO_KERNEL_INTERACTION})
        for (int32_t policy : {TALVO_MISSING_ERROR, TALVO_MISSING_MEAN, TALVO_MISSING_DROP})
            for (bool given : {false, true})
                for (int32_t layout : kLayouts) {
                    if (given && kernel != TALVO_KERNEL_WEIGHTED_IBS) continue;
                    SCOPED_TRACE(testing::Message() << "kernel " << kernel << " policy " << policy << " given "
                                                    << given << " layout " << layout);
                    const Genotypes &g = policy == TALVO_MISSING_ERROR ? complete : with_missing;
                    talvo_kernel_options o;
                    std::memset(&o, 0, sizeof o);
                    o.kernel = kernel;
                    o.missing = policy;
                    o.weights = given ? supplied.data() : nullptr;
                    const CodesCall run(g.view(layout), o);
                    ASSERT_EQ(run.rc, TALVO_OK) << run.status.message;
                    // The engine where the missing calls are settled, the
                    // library for the codes complete.
                    EXPECT_EQ(run.engine_ran(), policy != TALVO_MISSING_ERROR);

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
                    // The fixture has missing calls to settle, and markers without.
                    if (policy != TALVO_MISSING_ERROR) ASSERT_TRUE(hit > 0 && hit < g.m);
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

// Pairwise, and every thread count, read either layout alike.
TEST(KernelsOfCodes, PairwiseAndThreadsGiveTheSameBitsInEitherLayout) {
    const Genotypes g(70, 130, 0.1, 4);
    for (int32_t kernel : {TALVO_KERNEL_IBS, TALVO_KERNEL_WEIGHTED_IBS, TALVO_KERNEL_INTERACTION})
        for (int32_t policy : {TALVO_MISSING_PAIRWISE, TALVO_MISSING_MEAN}) {
            talvo_kernel_options o;
            std::memset(&o, 0, sizeof o);
            o.kernel = kernel;
            o.missing = policy;
            const CodesCall first(g.view(TALVO_INDIVIDUAL_MAJOR), o);
            ASSERT_EQ(first.rc, TALVO_OK) << first.status.message;
            for (int32_t threads : {1, 3})
                for (int32_t layout : kLayouts) {
                    SCOPED_TRACE(testing::Message() << "kernel " << kernel << " policy " << policy << " threads "
                                                    << threads << " layout " << layout);
                    const talvo_host host = {TALVO_DIALECT_PYTHON, threads, nullptr, nullptr, nullptr};
                    const CodesCall run(g.view(layout), o, &host);
                    ASSERT_EQ(run.rc, TALVO_OK) << run.status.message;
                    EXPECT_TRUE(run.engine_ran());
                    EXPECT_EQ(run.report.threads, threads);
                    EXPECT_TRUE(same_bits(run.kernel, first.kernel));
                    EXPECT_EQ(run.missing, first.missing);
                    EXPECT_EQ(run.fill, first.fill);
                }
        }
}

// Under pairwise, every NaN of a kernel is the hardware's, from the steps
// the kernel would take on no marker: (0 x 0.5) / 0 for IBS, 1 - that for
// the weighted kernel, on the diagonal (an individual without a call) as off
// it (a pair without a marker called in both).
TEST(KernelsOfCodes, PairwiseNaNsAreTheHardwaresOnAndOffTheDiagonal) {
    // individual 1 has no call; individuals 0 and 2 no marker in common
    Genotypes g(3, 4, 0.0, 8);
    g.codes.assign(g.codes.size(), 1);  // every derived weight derivable
    const uint8_t missing[3][4] = {{0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) g.mask[static_cast<size_t>(4 * i + k)] = missing[i][k];
    volatile double zero = 0.0;
    const double ibs_nan = (zero * 0.5) / zero, weighted_nan = 1.0 - (zero * 0.5) / zero;
    for (int32_t kernel : {TALVO_KERNEL_IBS, TALVO_KERNEL_WEIGHTED_IBS}) {
        SCOPED_TRACE(testing::Message() << "kernel " << kernel);
        talvo_kernel_options o;
        std::memset(&o, 0, sizeof o);
        o.kernel = kernel;
        o.missing = TALVO_MISSING_PAIRWISE;
        const CodesCall run(g.view(), o);
        ASSERT_EQ(run.rc, TALVO_OK) << run.status.message;
        const double want = kernel == TALVO_KERNEL_IBS ? ibs_nan : weighted_nan;
        int nans = 0;
        for (size_t c = 0; c < run.kernel.size(); ++c)
            if (std::isnan(run.kernel[c])) {
                ++nans;
                EXPECT_TRUE(same_bits({run.kernel[c]}, {want})) << "cell " << c;
            }
        EXPECT_EQ(nans, 7);  // row and column 1, and (0, 2), (2, 0)
        EXPECT_EQ(run.kernel[0], 1.0);
    }
}

// A refusal names the first call in the order of individuals, whatever the
// layout: here (individual 0, marker 5) comes after (3, 0) in marker-major
// memory. Nine distinct codes outside 0..2: the message draws on the first
// seven of them in that order too.
TEST(KernelsOfCodes, RefusalsNameTheSameCallsInEitherLayout) {
    Genotypes bad(6, 9, 0.0, 6);
    bad.codes[0 * 9 + 5] = 40;
    bad.codes[3 * 9 + 0] = 41;
    for (int32_t v = 0; v < 7; ++v) bad.codes[static_cast<size_t>(4 * 9 + v)] = -1 - v;
    bad.relayout();
    Genotypes missing(6, 9, 0.0, 6);
    missing.mask[0 * 9 + 5] = missing.mask[3 * 9 + 0] = missing.mask[5 * 9 + 8] = 1;
    missing.relayout();
    for (const Genotypes *g : {&bad, &missing})
        for (int32_t policy : {TALVO_MISSING_ERROR, TALVO_MISSING_PAIRWISE}) {
            if (g == &missing && policy == TALVO_MISSING_PAIRWISE) continue;
            talvo_kernel_options o;
            std::memset(&o, 0, sizeof o);
            o.missing = policy;
            const CodesCall first(g->view(TALVO_INDIVIDUAL_MAJOR), o);
            const CodesCall second(g->view(TALVO_MARKER_MAJOR), o);
            ASSERT_EQ(first.rc, TALVO_VALUE);
            EXPECT_EQ(second.rc, TALVO_VALUE);
            EXPECT_STREQ(first.status.message, second.status.message);
            EXPECT_EQ(first.missing, second.missing);
            const std::string message = first.status.message;
            if (g == &bad) {
                // 40, 41, -1 .. -5 the first seven (in marker-major memory
                // -6 comes before 40).
                EXPECT_NE(message.find("(9 calls, codes -5, -4, -3, -2, -1, 40, ...; the first, 40, of individual 0 "
                                       "at marker 5)"),
                          std::string::npos)
                    << message;
            } else {
                EXPECT_NE(message.find("(first: individual 0 at marker 5)"), std::string::npos) << message;
            }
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
    g.relayout();
    for (int32_t layout : kLayouts) {
        talvo_genotypes by_code = g.view(layout);
        by_code.mask = nullptr;
        by_code.use_missing_code = 1;
        by_code.missing_code = INT_MIN;
        const CodesCall run(by_code, o);
        ASSERT_EQ(run.rc, TALVO_OK) << run.status.message;
        EXPECT_TRUE(same_bits(run.kernel, by_mask.kernel));
        EXPECT_EQ(run.report.total_missing, by_mask.report.total_missing);
    }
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
    // Marker-major, transposed for the library.
    const std::vector<int32_t> by_marker = talvo_test::marker_major(codes, n, m);
    g.codes = by_marker.data();
    g.layout = TALVO_MARKER_MAJOR;
    std::vector<double> again(9);
    ASSERT_EQ(talvo_kernel_codes(&g, &o, again.data(), nullptr, nullptr, &status), TALVO_OK) << status.message;
    EXPECT_TRUE(same_bits(again, want));
    o.codes = TALVO_CODES_GENOTYPE;
    EXPECT_EQ(talvo_kernel_codes(&g, &o, got.data(), nullptr, nullptr, &status), TALVO_VALUE);
    // Pairwise counts called markers of genotype codes: not with "any".
    o.codes = TALVO_CODES_ANY;
    o.missing = TALVO_MISSING_PAIRWISE;
    EXPECT_EQ(talvo_kernel_codes(&g, &o, got.data(), nullptr, nullptr, &status), TALVO_VALUE);
    EXPECT_STREQ(status.message, "missing=\"pairwise\" is computed from genotype codes 0, 1, 2 (each pair counts the "
                                 "markers called in both); codes=\"any\" passes other codes to the library, which knows "
                                 "no missing calls: use missing=\"pairwise\" with codes=\"genotype\", or mark the calls "
                                 "and choose missing=\"mean\" or missing=\"drop\"");
}

// The interaction kernel of more markers than the engine computes (2^25)
// stays the library's under "mean", as it always was.
TEST(KernelsOfCodes, TheInteractionKernelOfMoreThan2To25MarkersIsTheLibrarys) {
    const auto &lib = talvo_test::TalvoLibrary::get();
    const int64_t n = 2, m = (int64_t{1} << 25) + 1;
    std::vector<int32_t> codes(static_cast<size_t>(n * m), 1);
    std::vector<uint8_t> mask(codes.size(), 0);
    mask[7] = 1;
    codes[7] = 0;  // not read: the fill is 1
    talvo_kernel_options o;
    std::memset(&o, 0, sizeof o);
    o.kernel = TALVO_KERNEL_INTERACTION;
    o.missing = TALVO_MISSING_MEAN;
    const talvo_genotypes g = talvo_test::codes_view(codes, mask, n, m);
    double got[4], want[4];
    talvo_kernel_report report;
    std::memset(&report, 0, sizeof report);
    report.path = -1;
    talvo_status status;
    ASSERT_EQ(talvo_kernel_codes(&g, &o, got, &report, nullptr, &status), TALVO_OK) << status.message;
    EXPECT_EQ(report.path, 0);
    codes[7] = 1;
    const int32_t n32 = static_cast<int32_t>(n), m32 = static_cast<int32_t>(m);
    lib.interaction(codes.data(), &n32, &m32, want);
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << got[0] << " " << want[0];
}

}  // namespace
