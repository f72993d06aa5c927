// Pairwise IBS against PLINK 1.9 (`--distance square ibs flat-missing bin`),
// the tool whose handling of missing calls the pairwise policy follows: on
// the bundled HapMap fileset with further missing calls planted, and on a
// synthetic set with an individual that is mostly missing and one without
// any call. Every element within one ulp of PLINK's, and correctly rounded:
// the double nearest to T / (2 M_ij) for the pair's exact counts. (PLINK
// writes 1 on the diagonal of an individual without calls; the engine
// writes NaN there, as documented.)
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "reference.h"

#ifndef TALVO_PLINK_PROGRAM
#define TALVO_PLINK_PROGRAM ""
#endif
#ifndef TALVO_HAPMAP_PREFIX
#error "TALVO_HAPMAP_PREFIX must name the bundled fileset"
#endif

namespace engine_test {
namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char dir[] = "/tmp/talvo-plink-peer-XXXXXX";
        path = mkdtemp(dir);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

ByteRows read_bed(const std::string& prefix, int64_t n, int64_t m) {
    ByteRows rows(n, m);
    std::ifstream bed(prefix + ".bed", std::ios::binary);
    char head[3];
    bed.read(head, 3);
    for (int64_t k = 0; k < m; ++k) bed.read(reinterpret_cast<char*>(rows.row(k)), rows.row_bytes());
    EXPECT_TRUE(bed.good());
    return rows;
}

void write_fileset(const ByteRows& rows, const std::string& prefix) {
    std::ofstream bed(prefix + ".bed", std::ios::binary);
    bed.write("\x6c\x1b\x01", 3);
    for (int64_t k = 0; k < rows.markers(); ++k)
        bed.write(reinterpret_cast<const char*>(rows.row(k)), rows.row_bytes());
    std::ofstream bim(prefix + ".bim");
    for (int64_t k = 0; k < rows.markers(); ++k) bim << "1\trs" << k << "\t0\t" << 1000 + k << "\tA\tG\n";
    std::ofstream fam(prefix + ".fam");
    for (int64_t i = 0; i < rows.individuals(); ++i) fam << "F" << i << " I" << i << " 0 0 0 -9\n";
}

// PLINK's IBS matrix of the fileset, n x n.
std::vector<double> plink_ibs(const std::string& prefix, int64_t n) {
    const std::string cmd = std::string(TALVO_PLINK_PROGRAM) + " --bfile '" + prefix +
                            "' --distance square ibs flat-missing bin --threads 1 --out '" + prefix +
                            "-plink' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<double> k(static_cast<size_t>(n * n));
    std::ifstream in(prefix + "-plink.mibs.bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(k.data()), static_cast<std::streamsize>(k.size() * sizeof(double)));
    EXPECT_TRUE(in.good());
    return k;
}

// Distance in ulps of two doubles of the same sign (or both zero).
int64_t ulps(double a, double b) {
    int64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x > y ? x - y : y - x;
}

// Whether v is a double nearest to t / (2 m), in exact integers: with
// v = f * 2^-s (f an integer in [2^52, 2^53)), everything scaled by
// 2^(s + 1) and by 2m, v is no farther from t / (2m) than either neighbour.
bool correctly_rounded(double v, uint64_t t, uint64_t m) {
    using u128 = unsigned __int128;
    if (v == 0.0) return t == 0;
    int e;
    const double frac = std::frexp(v, &e);  // v = frac * 2^e, frac in [0.5, 1)
    const auto f = static_cast<uint64_t>(std::ldexp(frac, 53));
    const int s = 53 - e;
    const u128 target = static_cast<u128>(t) << (s + 1);
    auto distance = [&](u128 a) {
        const u128 x = a * (2 * static_cast<u128>(m));
        return x > target ? x - target : target - x;
    };
    const u128 here = distance(2 * static_cast<u128>(f));
    const u128 below = 2 * static_cast<u128>(f) - (f == (uint64_t{1} << 52) ? 1 : 2);
    return here <= distance(2 * static_cast<u128>(f) + 2) && here <= distance(below);
}

void compare_with_plink(const ByteRows& rows, const std::string& prefix) {
    const int64_t n = rows.individuals(), m = rows.markers();
    const std::vector<double> plink = plink_ibs(prefix, n);
    std::vector<double> ours(static_cast<size_t>(n * n));
    ByteRows source = rows;
    talvo::data::Request rq;
    rq.rows = &source;
    rq.kind = KernelKind::ibs;
    rq.missing = MissingPolicy::pairwise;
    rq.kernel = ours.data();
    ASSERT_EQ(talvo::data::compute_kernel(rq, nullptr, nullptr), talvo::data::Outcome::ok);

    std::vector<int64_t> all(static_cast<size_t>(n)), markers(static_cast<size_t>(m));
    for (int64_t i = 0; i < n; ++i) all[static_cast<size_t>(i)] = i;
    for (int64_t k = 0; k < m; ++k) markers[static_cast<size_t>(k)] = k;
    const Decoded d = decode(rows, all, markers, CountedAllele::allele1);
    int64_t checked = 0, within_zero = 0;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            const double a = ours[static_cast<size_t>(i * n + j)], b = plink[static_cast<size_t>(i * n + j)];
            if (i == j) {
                bool any = false;
                for (int64_t k = 0; k < m; ++k) any = any || d.at(i, k) != kNoCall;
                EXPECT_TRUE(any ? a == 1.0 : std::isnan(a)) << "diagonal " << i;
                EXPECT_EQ(b, 1.0);
                continue;
            }
            uint64_t t = 0, both = 0;
            for (int64_t k = 0; k < m; ++k) {
                const int32_t zi = d.at(i, k), zj = d.at(j, k);
                if (zi == kNoCall || zj == kNoCall) continue;
                ++both;
                t += static_cast<uint64_t>(2 - std::abs(zi - zj));
            }
            if (both == 0) {
                EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << i << ", " << j;
                continue;
            }
            EXPECT_LE(ulps(a, b), 1) << i << ", " << j << ": " << a << " against PLINK's " << b;
            EXPECT_TRUE(correctly_rounded(a, t, both)) << i << ", " << j << ": " << a << " for " << t << " / " << 2 * both;
            within_zero += a == b;
            ++checked;
        }
    }
    EXPECT_GT(checked, n * (n - 1) / 2);
    std::printf("%lld pairs checked, %lld equal to PLINK's bit for bit\n", static_cast<long long>(checked),
                static_cast<long long>(within_zero));
}

class PlinkPeer : public testing::Test {
protected:
    void SetUp() override {
        if (std::strlen(TALVO_PLINK_PROGRAM) == 0) GTEST_SKIP() << "plink1.9 not found (apt-get install -y plink1.9)";
    }
    TempDir dir;
};

TEST_F(PlinkPeer, HapMapWithMoreMissingCalls) {
    ByteRows rows = read_bed(TALVO_HAPMAP_PREFIX, 180, 603);
    std::mt19937_64 rng(11);
    for (int64_t k = 0; k < 603; ++k)
        for (int64_t i = 0; i < 180; ++i)
            if (rng() % 25 == 0) rows.set_call(i, k, 1);
    write_fileset(rows, dir.path + "/hapmap");
    compare_with_plink(rows, dir.path + "/hapmap");
}

TEST_F(PlinkPeer, SyntheticWithMostlyMissingIndividuals) {
    // 1% missing, and two individuals without most calls.
    ByteRows rows = random_rows(150, 2500, 0.01, 12);
    for (int64_t k = 0; k < 2500; ++k) {
        rows.set_call(149, k, 1);                      // no call at all
        if (k % 50 != 0) rows.set_call(148, k, 1);     // 50 calls
    }
    write_fileset(rows, dir.path + "/synthetic");
    compare_with_plink(rows, dir.path + "/synthetic");
}

}  // namespace
}  // namespace engine_test
