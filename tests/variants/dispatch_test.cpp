// The dispatcher's choice, as a pure function of the work (pair values times
// markers) and the CPU's features: a table at each threshold and one below
// and above it, over made-up CPUs; the features read from made-up cpuid
// words; and, on this machine, that the copies its CPU can run are the ones
// the suites run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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

// The copies this build has (fast/isa_list.h): none but the portable one
// off x86.
constexpr Path kWithAvx2 = TALVO_BUILT_avx2 ? Path::avx2 : Path::portable;
constexpr Path kWithAvx512 = TALVO_BUILT_avx512 ? Path::avx512 : kWithAvx2;

// Made-up CPUs: each member says that the CPU and its OS run that copy.
CpuFeatures cpu_with(bool avx2, bool avx512) {
    CpuFeatures f;
    f.avx2 = avx2;
    f.avx512 = avx512;
    return f;
}

TEST(Dispatch, ChoiceByWorkAndFeatures) {
    const CpuFeatures none = cpu_with(false, false), avx2 = cpu_with(true, false), avx512 = cpu_with(true, true);
    const struct {
        uint64_t work;
        CpuFeatures cpu;
        Path path;
    } table[] = {
        {0, avx512, Path::literal},
        {k2to10 - 1, avx512, Path::literal},
        {k2to10, avx512, Path::portable},
        {k2to10 + 1, avx2, Path::portable},
        {k2to16 - 1, avx512, Path::portable},
        {k2to16, avx512, kWithAvx512},
        {k2to16 + 1, avx512, kWithAvx512},
        {uint64_t{1} << 62, avx512, kWithAvx512},
        {k2to16, avx2, kWithAvx2},
        {uint64_t{1} << 62, avx2, kWithAvx2},
        // The widest copy the CPU runs, whatever else it lacks.
        {k2to16, cpu_with(false, true), kWithAvx512},
        {k2to16, none, Path::portable},
        {k2to16 - 1, none, Path::portable},
        {k2to10 - 1, none, Path::literal},
    };
    for (const auto& row : table)
        EXPECT_STREQ(talvo::path_name(row.path), talvo::path_name(talvo::choose_path(row.work, row.cpu)))
            << "work " << row.work << ", avx2 " << row.cpu.avx2 << ", avx512 " << row.cpu.avx512;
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

// cpuid(1).ecx: popcnt 23, osxsave 27, avx 28; cpuid(7).ebx: avx2 5,
// avx512f 16, avx512dq 17, avx512bw 30, avx512vl 31; cpuid(7).ecx:
// avx512_vpopcntdq 14; xcr0: XMM 1 and YMM 2 state, opmask 5, ZMM_Hi256 6,
// Hi16_ZMM 7 saved by the OS.
TEST(Dispatch, FeaturesFromCpuidWords) {
    constexpr uint32_t kPopcnt = 1u << 23, kOsxsave = 1u << 27, kAvx = 1u << 28, kAvx2 = 1u << 5;
    constexpr uint32_t kF = 1u << 16, kDq = 1u << 17, kBw = 1u << 30, kVl = 1u << 31, kVpopcntdq = 1u << 14;
    constexpr uint32_t kLeaf1 = kPopcnt | kOsxsave | kAvx, kAvx512 = kAvx2 | kF | kDq | kBw | kVl;
    constexpr uint64_t kYmm = 0x7, kZmm = 0xe7;
    const struct {
        const char* cpu;
        talvo::CpuidWords words;
        bool avx2, avx512;
    } table[] = {
        {"AVX2 and popcnt", {7, kLeaf1, kAvx2, 0, kYmm}, true, false},
        {"AVX-512 with VPOPCNTDQ", {7, kLeaf1, kAvx512, kVpopcntdq, kZmm}, true, true},
        {"the same, more leaves and features", {0x20, kLeaf1 | 1u, kAvx512 | (1u << 28), kVpopcntdq | 0x2, kZmm | 0x200},
         true, true},
        {"AVX-512 without VPOPCNTDQ (Skylake-X)", {7, kLeaf1, kAvx512, 0, kZmm}, true, false},
        {"no AVX-512F", {7, kLeaf1, kAvx512 & ~kF, kVpopcntdq, kZmm}, true, false},
        {"no AVX-512DQ", {7, kLeaf1, kAvx512 & ~kDq, kVpopcntdq, kZmm}, true, false},
        {"no AVX-512BW", {7, kLeaf1, kAvx512 & ~kBw, kVpopcntdq, kZmm}, true, false},
        {"no AVX-512VL", {7, kLeaf1, kAvx512 & ~kVl, kVpopcntdq, kZmm}, true, false},
        {"ZMM state not saved", {7, kLeaf1, kAvx512, kVpopcntdq, kYmm}, true, false},
        {"opmask state not saved", {7, kLeaf1, kAvx512, kVpopcntdq, kZmm & ~0x20u}, true, false},
        {"ZMM_Hi256 state not saved", {7, kLeaf1, kAvx512, kVpopcntdq, kZmm & ~0x40u}, true, false},
        {"Hi16_ZMM state not saved", {7, kLeaf1, kAvx512, kVpopcntdq, kZmm & ~0x80u}, true, false},
        {"AVX-512 but no AVX2 bit", {7, kLeaf1, kAvx512 & ~kAvx2, kVpopcntdq, kZmm}, false, false},
        {"AVX-512 without popcnt", {7, kOsxsave | kAvx, kAvx512, kVpopcntdq, kZmm}, false, false},
        {"AVX2 without popcnt", {7, kOsxsave | kAvx, kAvx2, 0, kYmm}, false, false},
        {"OSXSAVE off", {7, kPopcnt | kAvx, kAvx512, kVpopcntdq, kZmm}, false, false},
        {"YMM state not saved", {7, kLeaf1, kAvx512, kVpopcntdq, 0xe3}, false, false},
        {"no AVX", {7, kPopcnt | kOsxsave, kAvx512, kVpopcntdq, kZmm}, false, false},
        {"no leaf 7", {6, kLeaf1, kAvx512, kVpopcntdq, kZmm}, false, false},
        {"nothing", {}, false, false},
    };
    for (const auto& row : table) {
        const CpuFeatures f = talvo::features_from(row.words);
        EXPECT_TRUE(f.any) << row.cpu;
        EXPECT_EQ(row.avx2, f.avx2) << row.cpu;
        EXPECT_EQ(row.avx512, f.avx512) << row.cpu;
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
// that misses a copy cannot leave it out of every suite unseen: the suites
// run every path runnable_paths() names, and each call asserts that the path
// asked for ran.
TEST(Dispatch, TheSuitesRunEveryCopyThisCpuHas) {
    const CpuFeatures cpu = talvo::detect_cpu_features();
    const std::vector<Path> paths = runnable_paths();
    const auto runs = [&](Path p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
    EXPECT_TRUE(runs(Path::literal) && runs(Path::portable));
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512vpopcntdq");
    EXPECT_EQ(avx2, cpu.avx2);
    EXPECT_EQ(avx512, cpu.avx512);
    EXPECT_TRUE(TALVO_BUILT_avx2 && TALVO_BUILT_avx512) << "x86 builds have every copy";
    EXPECT_EQ(avx2, runs(Path::avx2));
    EXPECT_EQ(avx512, runs(Path::avx512));
    const Path widest = avx512 ? Path::avx512 : avx2 ? Path::avx2 : Path::portable;
    EXPECT_EQ(widest, paths.back());
    EXPECT_STREQ(talvo::path_name(widest), talvo::path_name(talvo::choose_path(k2to16)));
#else
    EXPECT_FALSE(cpu.avx2 || cpu.avx512);
    EXPECT_EQ(paths.back(), Path::portable);
#endif
    for (int p = 0; p < talvo::kPathCount; ++p) EXPECT_STRNE("?", talvo::path_name(static_cast<Path>(p)));
}

}  // namespace
}  // namespace talvo_test
