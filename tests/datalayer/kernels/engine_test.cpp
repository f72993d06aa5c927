// The engine against the references of reference.h, bit for bit: every
// kernel under every missing-call policy, both counted alleles, supplied and
// derived weights, selections in any order with repeated markers, shapes at
// the edges of the bodies' groups, stripes, chunks, tiles and blocks, every
// copy of the bodies this CPU runs (asserting the one that ran), and several
// thread counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "block_rows.h"
#include "engine.h"
#include "fast/packed/packed_bodies.h"
#include "reference.h"

namespace engine_test {
namespace {

using talvo::Path;
using talvo::data::Outcome;
using talvo::data::Report;
using talvo::data::Request;

enum class Weights { none, supplied, derived, derived_leave_out };
enum class Selection { all, subset };  // subset: individuals shuffled, markers shuffled with repeats

struct Case {
    const char* name;
    KernelKind kind;
    MissingPolicy missing;
    CountedAllele counted;
    Weights weights;
    int64_t n, m;          // of the source
    Selection selection;
    double missing_rate;
    int32_t block;         // markers per block, 0: the engine's choice
    int32_t threads;
    bool mostly_missing_block = false;  // markers 512-1023 missing at every other individual
    bool huge_weight = false;           // one supplied weight of 1e308: 2w overflows
};

constexpr auto kIbs = KernelKind::ibs;
constexpr auto kWeighted = KernelKind::weighted_ibs;
constexpr auto kInteraction = KernelKind::interaction;
constexpr auto kError = MissingPolicy::error;
constexpr auto kMean = MissingPolicy::mean;
constexpr auto kDrop = MissingPolicy::drop;
constexpr auto kPairwise = MissingPolicy::pairwise;
constexpr auto kA1 = CountedAllele::allele1;
constexpr auto kMinor = CountedAllele::minor;

const Case kCases[] = {
    // name                     kind          policy     count  weights              n    m     selection          missing block threads
    {"ibs_complete",            kIbs,         kError,    kA1,   Weights::none,       67,  700,  Selection::all,    0.0,    0,    1},
    {"ibs_one_individual",      kIbs,         kPairwise, kA1,   Weights::none,       1,   65,   Selection::all,    0.1,    0,    1},
    {"ibs_two",                 kIbs,         kPairwise, kA1,   Weights::none,       2,   1,    Selection::all,    0.3,    0,    1},
    {"ibs_pairwise",            kIbs,         kPairwise, kA1,   Weights::none,       130, 1500, Selection::all,    0.05,   0,    3},
    {"ibs_pairwise_blocks",     kIbs,         kPairwise, kMinor,Weights::none,       131, 1100, Selection::subset, 0.2,    64,   2},
    {"ibs_pairwise_sparse",     kIbs,         kPairwise, kA1,   Weights::none,       70,  600,  Selection::all,    0.9,    512,  1},
    {"ibs_pairwise_few",        kIbs,         kPairwise, kMinor,Weights::none,       133, 1600, Selection::subset, 0.01,   512,  3},
    {"ibs_pairwise_mixed",      kIbs,         kPairwise, kA1,   Weights::none,       200, 2000, Selection::all,    0.01,   512,  2, true},
    {"ibs_mean",                kIbs,         kMean,     kA1,   Weights::none,       65,  513,  Selection::subset, 0.1,    0,    2},
    {"ibs_mean_minor",          kIbs,         kMean,     kMinor,Weights::none,       64,  511,  Selection::all,    0.1,    64,   1},
    {"ibs_drop",                kIbs,         kDrop,     kA1,   Weights::none,       129, 900,  Selection::all,    0.002,  512,  4},
    {"interaction_complete",    kInteraction, kError,    kMinor,Weights::none,       5,   64,   Selection::all,    0.0,    0,    1},
    {"interaction_pairwise",    kInteraction, kPairwise, kA1,   Weights::none,       133, 1030, Selection::subset, 0.05,   0,    3},
    {"interaction_mean",        kInteraction, kMean,     kMinor,Weights::none,       66,  600,  Selection::all,    0.05,   64,   1},
    {"interaction_drop",        kInteraction, kDrop,     kA1,   Weights::none,       40,  700,  Selection::subset, 0.003,  0,    2},
    {"weighted_supplied",       kWeighted,    kError,    kA1,   Weights::supplied,   67,  300,  Selection::all,    0.0,    64,   2},
    {"weighted_derived",        kWeighted,    kError,    kMinor,Weights::derived,    65,  200,  Selection::subset, 0.0,    0,    1},
    {"weighted_mean_derived",   kWeighted,    kMean,     kA1,   Weights::derived,    70,  257,  Selection::all,    0.05,   64,   3},
    {"weighted_drop_supplied",  kWeighted,    kDrop,     kMinor,Weights::supplied,   33,  400,  Selection::subset, 0.004,  128,  1},
    {"weighted_drop_derived",   kWeighted,    kDrop,     kA1,   Weights::derived,    50,  333,  Selection::all,    0.004,  0,    2},
    {"weighted_pairwise",       kWeighted,    kPairwise, kA1,   Weights::supplied,   130, 450,  Selection::all,    0.1,    64,   3},
    {"weighted_pairwise_derived",kWeighted,   kPairwise, kMinor,Weights::derived,    67,  300,  Selection::subset, 0.1,    0,    2},
    {"weighted_pairwise_huge",  kWeighted,    kPairwise, kA1,   Weights::supplied,   20,  100,  Selection::all,    0.2,    0,    1, false, true},
    {"weighted_leave_out",      kWeighted,    kPairwise, kA1,   Weights::derived_leave_out, 6, 300, Selection::all, 0.3,   64,   1},
    {"weighted_one_individual", kWeighted,    kPairwise, kA1,   Weights::supplied,   1,   10,   Selection::all,    0.5,    0,    1},
};

// Every copy of fast/isa_list.h this build has and this CPU runs.
std::vector<Path> copies_this_cpu_runs() {
    std::vector<Path> paths;
    for (int p = 1; p < talvo::kPathCount; ++p)
        if (talvo::path_available(static_cast<Path>(p), talvo::detect_cpu_features())) paths.push_back(static_cast<Path>(p));
    return paths;
}

struct Expected {
    Outcome outcome = Outcome::ok;
    std::vector<double> kernel;
    std::vector<double> weights;  // per selected marker, 0.0 where unused
    std::vector<uint8_t> counts_allele2;
    std::vector<int64_t> missing_calls;
    std::vector<uint8_t> use;  // kMarkerUsed, kMarkerDropped, kMarkerLeftOut
    double weight_total = 0.0; // weighted, not pairwise: the library's total, in marker order
};

// Markers whose derived weight cannot be derived: column sum 0.
std::vector<bool> derivable(const Decoded& d) {
    const std::vector<int64_t> sums = column_sums(d);
    std::vector<bool> keep(sums.size());
    for (size_t k = 0; k < sums.size(); ++k) keep[k] = sums[k] != 0;
    return keep;
}

Expected expected_for(const Case& c, const ByteRows& rows, const std::vector<int64_t>& individuals,
                      const std::vector<int64_t>& markers, const std::vector<double>& supplied) {
    Expected e;
    Decoded d = decode(rows, individuals, markers, c.counted);
    e.counts_allele2 = d.counts_allele2;
    e.missing_calls.assign(static_cast<size_t>(d.m), 0);
    for (int64_t i = 0; i < d.n; ++i)
        for (int64_t k = 0; k < d.m; ++k) e.missing_calls[static_cast<size_t>(k)] += d.at(i, k) == kNoCall;
    e.weights.assign(static_cast<size_t>(d.m), 0.0);
    std::vector<bool> used(static_cast<size_t>(d.m), true);
    if (c.missing == kMean) {
        EXPECT_TRUE(fill_means(d));
    }
    if (c.missing == kDrop) used = markers_without_missing(d);
    e.use.assign(used.size(), talvo::data::kMarkerUsed);
    for (size_t k = 0; k < used.size(); ++k)
        if (!used[k]) e.use[k] = talvo::data::kMarkerDropped;
    if (c.weights == Weights::derived_leave_out) {
        const std::vector<bool> ok = derivable(only_markers(d, used));
        for (size_t k = 0, q = 0; k < used.size(); ++k) {
            if (!used[k]) continue;
            used[k] = ok[q++];
            if (!used[k]) e.use[k] = talvo::data::kMarkerLeftOut;
        }
    }
    const Decoded kept = only_markers(d, used);
    if (c.weights == Weights::derived) {
        const std::vector<bool> ok = derivable(kept);
        if (std::find(ok.begin(), ok.end(), false) != ok.end()) e.outcome = Outcome::underivable;
    }
    std::vector<double> w;
    for (size_t k = 0; k < used.size(); ++k)
        if (used[k] && c.weights == Weights::supplied) w.push_back(supplied[k]);
    const bool derive = c.weights == Weights::derived || c.weights == Weights::derived_leave_out;
    if (c.missing == kPairwise) {
        if (derive) {
            // Column sums over the calls; alpha = sqrt(2 M) for the M markers used.
            const std::vector<int64_t> sums = column_sums(kept);
            const double alpha = std::sqrt(static_cast<double>(2 * kept.m));
            for (int64_t s : sums) w.push_back(alpha / std::sqrt(static_cast<double>(s)));
        }
        e.kernel = pairwise_kernel(c.kind, kept, w);
    } else {
        e.kernel = library_kernel(c.kind, kept, &w, derive);
    }
    for (size_t k = 0, q = 0; k < used.size() && c.kind == kWeighted; ++k)
        if (used[k]) e.weights[k] = w[q++];
    if (c.kind == kWeighted && c.missing != kPairwise)
        for (double x : w) e.weight_total = e.weight_total + x;
    return e;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EngineCases : public testing::TestWithParam<Case> {};

TEST_P(EngineCases, GiveTheReferenceBitsOnEveryCopy) {
    const Case& c = GetParam();
    const uint64_t seed = std::hash<std::string>{}(c.name);
    ByteRows rows = random_rows(c.n, c.m, c.missing_rate, seed);
    std::mt19937_64 rng(seed + 1);
    std::vector<int64_t> individuals(static_cast<size_t>(c.n)), markers(static_cast<size_t>(c.m));
    std::iota(individuals.begin(), individuals.end(), 0);
    std::iota(markers.begin(), markers.end(), 0);
    if (c.selection == Selection::subset) {
        std::shuffle(individuals.begin(), individuals.end(), rng);
        individuals.resize(std::max<size_t>(1, individuals.size() * 4 / 5));
        std::shuffle(markers.begin(), markers.end(), rng);
        markers.resize(markers.size() * 3 / 4);
        for (size_t r = 0; r < markers.size() / 10; ++r) markers.push_back(markers[r]);  // repeats
    }
    std::vector<double> supplied(markers.size());
    for (auto& w : supplied) {
        const bool zero = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
        w = zero ? 0.0 : std::exp(std::uniform_real_distribution<double>(-3, 3)(rng));
    }
    if (c.huge_weight) supplied[7] = 1e308;  // a missing call on one side must add +0.0, not inf * 0
    if (c.mostly_missing_block) {
        // Blocks of 512 markers: the second one mostly missing, masked.
        for (int64_t k = 512; k < 1024; ++k)
            for (int64_t i = 0; i < c.n; i += 2) rows.set_call(i, k, 1);
    }
    if (c.weights == Weights::derived_leave_out) {
        // A marker where the counted allele is absent from every call.
        for (int64_t i = 0; i < c.n; ++i) rows.set_call(i, markers[0], i % 3 == 0 ? 1u : 3u);
    }
    const Expected e = expected_for(c, rows, individuals, markers, supplied);
    ASSERT_EQ(e.outcome, Outcome::ok) << "the case's data should give a kernel";
    const int64_t n = static_cast<int64_t>(individuals.size()), m = static_cast<int64_t>(markers.size());

    double poison;
    std::memcpy(&poison, &talvo_test::kPoisonBits, sizeof poison);
    for (Path path : copies_this_cpu_runs()) {
        SCOPED_TRACE(talvo::path_name(path));
        std::vector<double> kernel(static_cast<size_t>(n * n), poison);
        std::vector<int64_t> missing_calls(static_cast<size_t>(m), -5);
        std::vector<uint8_t> counts_allele2(static_cast<size_t>(m), 9), use(static_cast<size_t>(m), 9);
        std::vector<double> weights(static_cast<size_t>(m), -1.0);
        Request rq;
        rq.rows = &rows;
        rq.individuals = c.selection == Selection::all ? nullptr : individuals.data();
        rq.n = n;
        rq.markers = c.selection == Selection::all ? nullptr : markers.data();
        rq.m = m;
        rq.kind = c.kind;
        rq.missing = c.missing;
        rq.counted = c.counted;
        rq.weights = c.weights == Weights::supplied ? supplied.data() : nullptr;
        rq.underivable = c.weights == Weights::derived_leave_out ? talvo::data::Underivable::leave_out
                                                                 : talvo::data::Underivable::error;
        rq.kernel = kernel.data();
        rq.threads = c.threads;
        rq.path = path;
        rq.block_markers = c.block;
        Report report;
        report.missing_calls = missing_calls.data();
        report.counted_allele2 = counts_allele2.data();
        report.marker_use = use.data();
        report.weights = weights.data();
        ASSERT_EQ(talvo::data::compute_kernel(rq, &report, nullptr), Outcome::ok);
        EXPECT_EQ(report.path, path);
        EXPECT_EQ(report.threads, c.threads);
        const long at = talvo_test::first_difference(e.kernel, kernel);
        EXPECT_EQ(at, -1) << "element " << at << ": expected "
                          << (at >= 0 ? talvo_test::describe(e.kernel[static_cast<size_t>(at)]) : "")
                          << ", got " << (at >= 0 ? talvo_test::describe(kernel[static_cast<size_t>(at)]) : "");
        EXPECT_EQ(missing_calls, e.missing_calls);
        EXPECT_EQ(counts_allele2, e.counts_allele2);
        EXPECT_EQ(use, e.use);
        if (c.kind == kWeighted) {
            EXPECT_TRUE(talvo_test::same_bits(report.weight_total, e.weight_total));
            for (int64_t k = 0; k < m; ++k)
                EXPECT_TRUE(talvo_test::same_bits(weights[static_cast<size_t>(k)], e.weights[static_cast<size_t>(k)]))
                    << "weight " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EngineCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The pairs' IBS counts at the most markers a call takes (2^31 - 1): each
// pair's distance D (up to 2M = 2^32 - 2) and markers called in both M share
// one 64-bit word as two 32-bit halves, and the value is formed from
// T = 2M - D as an unsigned 32-bit integer. A call of that size takes
// minutes, so the counts of all but the last block are put into the words
// first, and one block of 512 markers, of the worst rows, is counted onto
// them on every copy: the distance's half must not carry into M's, and a T
// of 2^32 - 2 must not turn negative (eight individuals, so that the last
// pass takes these pairs four at a time as well as one by one).
TEST(CountLimits, IbsWordsHoldTheDistanceAndMarkersOfTheLargestCall) {
    constexpr int32_t kBlock = 512;
    constexpr uint64_t kMostMarkers = 2147483647;
    // Individual 0 two copies of allele 1 (00), 1 none (11), 2 and 4..7 as
    // 0, 3 missing (01).
    const int64_t stride = talvo::data::selected_stride(8);
    std::vector<uint8_t> rows(static_cast<size_t>(kBlock * stride), 0);
    for (int32_t k = 0; k < kBlock; ++k) rows[static_cast<size_t>(k * stride)] = 0x0c | 0x40;
    const std::vector<uint64_t> none(kBlock / 64, 0), all(kBlock / 64, ~uint64_t{0});
    const talvo::packed::MarkerMasks masks{none.data(), none.data(), none.data(), all.data()};
    for (Path path : copies_this_cpu_runs()) {
        SCOPED_TRACE(talvo::path_name(path));
        const talvo::packed::Bodies bodies = talvo::packed::bodies_for(path);
        std::vector<int64_t> called(8, 0);
        talvo::packed::PlaneBlock planes{nullptr, 2, 3, kBlock};
        std::vector<uint64_t> words(planes.size_words());
        planes.words = words.data();
        const talvo::packed::StripeTask task{{rows.data(), stride, kBlock}, masks, 0, 8, 8, called.data()};
        bodies.planes_from_rows(task, planes);
        ASSERT_EQ(called, (std::vector<int64_t>{kBlock, kBlock, kBlock, 0, kBlock, kBlock, kBlock, kBlock}));
        // The earlier blocks' counts: D = 2 per marker for (0, 1) and (1, 2), 0 for (0, 2).
        std::vector<double> kernel(64, 0.0);
        auto put = [&](int i, int j, uint64_t distance, uint64_t markers) {
            const uint64_t w = distance | markers << 32;
            std::memcpy(&kernel[static_cast<size_t>(8 * i + j)], &w, sizeof w);
        };
        const uint64_t before = kMostMarkers - kBlock;
        put(0, 1, 2 * before, before);
        put(1, 2, 2 * before, before);
        put(0, 2, 0, before);
        put(2, 7, 0, before);
        const talvo::packed::PairTile tile{0, 8, 0, 8};
        bodies.ibs_counts(planes, tile, {kernel.data(), 8, false});
        bodies.finish_tile({kernel.data(), 8, true, true, 0, 0.0, called.data()}, tile, 0);
        auto at = [&](int i, int j) { return kernel[static_cast<size_t>(8 * i + j)]; };
        EXPECT_EQ(at(0, 1), 0.0);  // T = 2M - D = 0
        EXPECT_EQ(at(1, 2), 0.0);
        EXPECT_EQ(at(0, 2), 1.0);  // T = 2^32 - 2, M = 2^31 - 1
        EXPECT_EQ(at(2, 7), 1.0);  // the same, one pair at a time
        EXPECT_EQ(at(1, 0), at(0, 1));
        EXPECT_EQ(at(2, 0), at(0, 2));
        EXPECT_TRUE(std::isnan(at(0, 3)) && std::isnan(at(3, 3)));  // individual 3: no call
        // Both the hardware's NaN of (0 x 0.5) / 0, bit for bit (on x86 its
        // sign bit is set, where a constant quiet NaN has it clear).
        volatile double zero = 0.0;
        const double hardware = (zero * 0.5) / zero;
        EXPECT_EQ(talvo_test::bits_of(at(0, 3)), talvo_test::bits_of(hardware));
        EXPECT_EQ(talvo_test::bits_of(at(3, 3)), talvo_test::bits_of(hardware));
        EXPECT_EQ(at(0, 0), 1.0);
    }
}

}  // namespace
}  // namespace engine_test
