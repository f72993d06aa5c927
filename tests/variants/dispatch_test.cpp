// The dispatcher's choice, as a pure function of the work (pair values times
// markers) and the CPU's features: a table at each threshold and one below
// and above it, over made-up CPUs; the features read from made-up cpuid
// words; and, on this machine, that the copies its CPU can run are the ones
// the suites run.
#include <gtest/gtest.h>

#include <cstdint>

#include "dispatch/choose_path.h"
#include "kernel_outcome.h"
#include "paths.h"
#include "random_genotypes.h"
#include "routes.h"  // test_weights

namespace talvo_test {
namespace {

using talvo::CpuFeatures;
using talvo::Path;

constexpr uint64_t k2to10 = uint64_t{1} << 10;
constexpr uint64_t k2to16 = uint64_t{1} << 16;

#if defined(__x86_64__) || defined(__i386__)
constexpr Path kWithAvx2 = Path::avx2;
#else
constexpr Path kWithAvx2 = Path::portable;  // no AVX2 copy in this build
#endif

TEST(Dispatch, ChoiceByWorkAndFeatures) {
    const CpuFeatures none{}, both{true, true}, avx2_only{false, true}, popcnt_only{true, false};
    const struct {
        uint64_t work;
        CpuFeatures cpu;
        Path path;
    } table[] = {
        {0, both, Path::literal},
        {k2to10 - 1, both, Path::literal},
        {k2to10, both, Path::portable},
        {k2to10 + 1, both, Path::portable},
        {k2to16 - 1, both, Path::portable},
        {k2to16, both, kWithAvx2},
        {k2to16 + 1, both, kWithAvx2},
        {uint64_t{1} << 62, both, kWithAvx2},
        // The AVX2 copies count with popcnt as well: both are required.
        {k2to16, avx2_only, Path::portable},
        {k2to16 + 1, avx2_only, Path::portable},
        {k2to16, popcnt_only, Path::portable},
        {k2to16, none, Path::portable},
        {k2to16 - 1, none, Path::portable},
        {k2to10 - 1, none, Path::literal},
    };
    for (const auto& row : table)
        EXPECT_STREQ(talvo::path_name(row.path), talvo::path_name(talvo::choose_path(row.work, row.cpu)))
            << "work " << row.work << ", popcnt " << row.cpu.popcnt << ", avx2 " << row.cpu.avx2;
}

TEST(Dispatch, ProbesTheCpuOnlyForLargeCalls) {
    EXPECT_FALSE(talvo::wants_cpu_probe(0));
    EXPECT_FALSE(talvo::wants_cpu_probe(k2to16 - 1));
    EXPECT_TRUE(talvo::wants_cpu_probe(k2to16));
    EXPECT_TRUE(talvo::wants_cpu_probe(k2to16 + 1));
}

TEST(Dispatch, WorkCountsThePairsOfEachFill) {
    EXPECT_EQ(talvo::pair_work(2, 512, false), 512u);      // one pair
    EXPECT_EQ(talvo::pair_work(2, 512, true), 3u * 512u);  // and the two diagonal elements
    EXPECT_EQ(talvo::pair_work(46341, INT32_MAX, false), uint64_t{46341} * 46340 / 2 * INT32_MAX);
    EXPECT_EQ(talvo::pair_work(1, 100, false), 0u);
    EXPECT_EQ(talvo::pair_work(1, 100, true), 100u);
    EXPECT_EQ(talvo::pair_work(0, 100, true), 0u);
    EXPECT_EQ(talvo::pair_work(5, 0, true), 0u);
    EXPECT_EQ(talvo::pair_work(5, -3, false), 0u);
}

// cpuid(1).ecx bits: popcnt 23, osxsave 27, avx 28; cpuid(7).ebx bit 5:
// avx2; xcr0 bits 1 and 2: XMM and YMM state saved by the OS.
TEST(Dispatch, FeaturesFromCpuidWords) {
    constexpr uint32_t kPopcnt = 1u << 23, kOsxsave = 1u << 27, kAvx = 1u << 28, kAvx2 = 1u << 5;
    const struct {
        const char* cpu;
        talvo::CpuidWords words;
        bool popcnt, avx2;
    } table[] = {
        {"AVX2 and popcnt", {7, kPopcnt | kOsxsave | kAvx, kAvx2, 0x7}, true, true},
        {"no AVX2", {7, kPopcnt | kOsxsave | kAvx, 0, 0x7}, true, false},
        {"AVX2 without popcnt", {7, kOsxsave | kAvx, kAvx2, 0x7}, false, true},
        {"OSXSAVE off", {7, kPopcnt | kAvx, kAvx2, 0x7}, true, false},
        {"YMM state not saved", {7, kPopcnt | kOsxsave | kAvx, kAvx2, 0x3}, true, false},
        {"no AVX", {7, kPopcnt | kOsxsave, kAvx2, 0x7}, true, false},
        {"no leaf 7", {6, kPopcnt | kOsxsave | kAvx, kAvx2, 0x7}, true, false},
        {"nothing", {}, false, false},
    };
    for (const auto& row : table) {
        const CpuFeatures f = talvo::features_from(row.words);
        EXPECT_EQ(row.popcnt, f.popcnt) << row.cpu;
        EXPECT_EQ(row.avx2, f.avx2) << row.cpu;
    }
}

// The entry points' choice on real calls: the literal steps below 2^10
// pair-markers, the portable copy below 2^16, the widest copy this CPU has
// from there on; each with the literal kernel matrix. The work is the pair
// values times the markers: N (N - 1) / 2 pairs for the IBS kernels,
// N (N + 1) / 2 for the interaction kernel, whose diagonal counts, so that
// one individual has work there and none in the others.
TEST(Dispatch, ChoosesThePathBySizeOnRealCalls) {
    const Path widest = fast_paths().back();
    const struct {
        Kernel kernel;
        int32_t n, m;
        Path path;
    } table[] = {
        {Kernel::ibs, 3, 5, Path::literal},
        {Kernel::ibs, 1, 1024, Path::literal},     // no pair
        {Kernel::ibs, 2, 1023, Path::literal},     // one pair
        {Kernel::ibs, 2, 1024, Path::portable},
        {Kernel::ibs, 30, 40, Path::portable},     // 435 pairs, 17 400
        {Kernel::ibs, 2, 65535, Path::portable},
        {Kernel::ibs, 2, 65536, widest},
        {Kernel::ibs, 200, 64, widest},
        {Kernel::interaction, 1, 1023, Path::literal},  // the one diagonal element
        {Kernel::interaction, 1, 1024, Path::portable},
        {Kernel::interaction, 2, 341, Path::literal},   // three elements, 1023
        {Kernel::interaction, 2, 342, Path::portable},  // 1026
        {Kernel::interaction, 1, 65535, Path::portable},
        {Kernel::interaction, 1, 65536, widest},
        {Kernel::interaction, 200, 64, widest},
        {Kernel::weighted_derived, 3, 5, Path::literal},
        {Kernel::weighted_derived, 1, 1024, Path::literal},
        {Kernel::weighted_derived, 300, 0, Path::literal},
        {Kernel::weighted_derived, 2, 1024, Path::portable},
        {Kernel::weighted_supplied, 30, 40, Path::portable},
        {Kernel::weighted_supplied, 2, 65536, widest},
        {Kernel::weighted_derived, 200, 64, widest},
    };
    for (const auto& c : table) {
        const auto g = random_genotypes(c.n, c.m, Codes::allele_counts, 31);
        const Input in{c.kernel, g, c.n, c.m, test_weights(c.m, 32)};
        const Outcome expected = run_kernel(in, Path::literal);
        const Outcome actual = run_dispatched(in);
        const std::string where = std::string(kernel_name(c.kernel)) + " N=" + std::to_string(c.n) +
                                  " M=" + std::to_string(c.m);
        EXPECT_STREQ(talvo::path_name(c.path), talvo::path_name(actual.ran.path)) << where;
        EXPECT_TRUE(same_matrix(expected.kernel, actual.kernel)) << where;
    }
}

// Checked against the compiler's own view of this CPU, so that a detection
// that misses AVX2 cannot leave the AVX2 copies out of every suite unseen.
TEST(Dispatch, TheSuitesRunEveryCopyThisCpuHas) {
    const CpuFeatures cpu = talvo::detect_cpu_features();
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    EXPECT_EQ(avx2, cpu.avx2 && cpu.popcnt);
    EXPECT_EQ(avx2, runnable_paths().back() == Path::avx2);
    EXPECT_STREQ(talvo::path_name(avx2 ? Path::avx2 : Path::portable), talvo::path_name(talvo::choose_path(k2to16)));
#else
    EXPECT_FALSE(cpu.avx2);
    EXPECT_EQ(runnable_paths().back(), Path::portable);
#endif
}

}  // namespace
}  // namespace talvo_test
