// What the engine must give, computed another way: the 2-bit calls read one
// by one (their meaning written out here), the missing-call policies applied
// to int32 codes, and then either the library itself (talvo.so, loaded as a
// host loads it) or, pair by pair over the markers called in both, the
// library's steps spelled out. Nothing here comes from the engine's code.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "talvo_library.h"

namespace engine_test {

using talvo::data::CountedAllele;
using talvo::data::KernelKind;
using talvo::data::MissingPolicy;

constexpr int32_t kNoCall = -1;

// A source of packed rows held in memory, with a row of every marker as the
// .bed file has it.
class ByteRows final : public talvo::data::PackedRows {
public:
    ByteRows(int64_t n, int64_t m) : n_(n), m_(m), bytes_(static_cast<size_t>(m * row_bytes())) {}
    int64_t individuals() const override { return n_; }
    int64_t markers() const override { return m_; }
    int64_t row_bytes() const { return (n_ + 3) / 4; }
    uint8_t* row(int64_t k) { return bytes_.data() + k * row_bytes(); }
    const uint8_t* row(int64_t k) const { return bytes_.data() + k * row_bytes(); }
    // The 2-bit value of individual i at marker k.
    unsigned call(int64_t i, int64_t k) const { return (row(k)[i / 4] >> (2 * (i % 4))) & 3u; }
    void set_call(int64_t i, int64_t k, unsigned v) {
        uint8_t& b = row(k)[i / 4];
        b = static_cast<uint8_t>((b & ~(3u << (2 * (i % 4)))) | (v << (2 * (i % 4))));
    }
    bool read(const int64_t* markers, int64_t count, uint8_t* out, talvo::data::Failure*) override {
        ++reads;
        for (int64_t j = 0; j < count; ++j)
            std::memcpy(out + j * row_bytes(), row(markers[j]), static_cast<size_t>(row_bytes()));
        return true;
    }
    int64_t reads = 0;

private:
    int64_t n_, m_;
    std::vector<uint8_t> bytes_;
};

// Random calls: per marker an allele frequency in [0.1, 0.9) (so that
// both alleles have copies at a few dozen individuals), per call missing with
// probability `missing`; the padding bits of each row's last byte random too
// (a reader must not count them).
inline ByteRows random_rows(int64_t n, int64_t m, double missing, uint64_t seed) {
    ByteRows rows(n, m);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int64_t k = 0; k < m; ++k) {
        const double p = 0.1 + 0.8 * u(rng);
        for (int64_t b = 0; b < rows.row_bytes(); ++b) rows.row(k)[b] = static_cast<uint8_t>(rng());
        for (int64_t i = 0; i < n; ++i) {
            unsigned v;
            if (u(rng) < missing) {
                v = 1;
            } else {
                const int copies2 = (u(rng) < p) + (u(rng) < p);  // copies of allele 2
                v = copies2 == 0 ? 0u : copies2 == 1 ? 2u : 3u;
            }
            rows.set_call(i, k, v);
        }
    }
    return rows;
}

// Copies of allele 1 of a 2-bit call: 00 two, 10 one, 11 none; 01 is no call.
inline int32_t allele1_copies(unsigned v) {
    switch (v) {
        case 0: return 2;
        case 2: return 1;
        case 3: return 0;
        default: return kNoCall;
    }
}

// Decoded codes (individual-major, kNoCall where missing) of the selection,
// counting allele 1 or each marker's minor allele among the selected calls
// (allele 1 when tied).
struct Decoded {
    int64_t n = 0, m = 0;
    std::vector<int32_t> codes;
    std::vector<uint8_t> counts_allele2;
    int32_t at(int64_t i, int64_t k) const { return codes[static_cast<size_t>(i * m + k)]; }
};

inline Decoded decode(const ByteRows& rows, const std::vector<int64_t>& individuals,
                      const std::vector<int64_t>& markers, CountedAllele counted) {
    Decoded d;
    d.n = static_cast<int64_t>(individuals.size());
    d.m = static_cast<int64_t>(markers.size());
    d.codes.resize(static_cast<size_t>(d.n * d.m));
    d.counts_allele2.resize(static_cast<size_t>(d.m));
    for (int64_t k = 0; k < d.m; ++k) {
        int64_t a1 = 0, a2 = 0;
        for (int64_t r = 0; r < d.n; ++r) {
            const int32_t c = allele1_copies(rows.call(individuals[static_cast<size_t>(r)], markers[static_cast<size_t>(k)]));
            if (c == kNoCall) continue;
            a1 += c;
            a2 += 2 - c;
        }
        const bool flip = counted == CountedAllele::minor && a2 < a1;
        d.counts_allele2[static_cast<size_t>(k)] = flip;
        for (int64_t r = 0; r < d.n; ++r) {
            const int32_t c = allele1_copies(rows.call(individuals[static_cast<size_t>(r)], markers[static_cast<size_t>(k)]));
            d.codes[static_cast<size_t>(r * d.m + k)] = c == kNoCall ? kNoCall : flip ? 2 - c : c;
        }
    }
    return d;
}

// Mean fill: each missing call gets its marker's mean code rounded to the
// nearest code, ties to the larger one. False when a marker has no call.
inline bool fill_means(Decoded& d) {
    for (int64_t k = 0; k < d.m; ++k) {
        int64_t sum = 0, calls = 0;
        for (int64_t i = 0; i < d.n; ++i)
            if (d.at(i, k) != kNoCall) sum += d.at(i, k), ++calls;
        if (calls == d.n) continue;
        if (calls == 0) return false;
        // The rounded mean: the code c with |sum / calls - c| least, the
        // larger one on a tie (exact: compare 2 * sum with (2c - 1) * calls).
        int32_t fill = 0;
        for (int32_t c = 1; c <= 2; ++c)
            if (2 * sum >= (2 * c - 1) * calls) fill = c;
        for (int64_t i = 0; i < d.n; ++i)
            if (d.at(i, k) == kNoCall) d.codes[static_cast<size_t>(i * d.m + k)] = fill;
    }
    return true;
}

// The markers `keep` of d, in order.
inline Decoded only_markers(const Decoded& d, const std::vector<bool>& keep) {
    Decoded out;
    out.n = d.n;
    for (int64_t k = 0; k < d.m; ++k) out.m += keep[static_cast<size_t>(k)];
    out.codes.reserve(static_cast<size_t>(out.n * out.m));
    for (int64_t i = 0; i < d.n; ++i)
        for (int64_t k = 0; k < d.m; ++k)
            if (keep[static_cast<size_t>(k)]) out.codes.push_back(d.at(i, k));
    return out;
}

inline std::vector<bool> markers_without_missing(const Decoded& d) {
    std::vector<bool> keep(static_cast<size_t>(d.m), true);
    for (int64_t i = 0; i < d.n; ++i)
        for (int64_t k = 0; k < d.m; ++k)
            if (d.at(i, k) == kNoCall) keep[static_cast<size_t>(k)] = false;
    return keep;
}

// Column sums of the codes (missing calls counting 0).
inline std::vector<int64_t> column_sums(const Decoded& d) {
    std::vector<int64_t> s(static_cast<size_t>(d.m), 0);
    for (int64_t i = 0; i < d.n; ++i)
        for (int64_t k = 0; k < d.m; ++k)
            if (d.at(i, k) != kNoCall) s[static_cast<size_t>(k)] += d.at(i, k);
    return s;
}

// The library on complete codes: weights supplied (flag 1) or derived
// (flag 0, written back into `weights`).
inline std::vector<double> library_kernel(KernelKind kind, const Decoded& d, std::vector<double>* weights,
                                          bool derive) {
    const auto& lib = talvo_test::TalvoLibrary::get();
    const int32_t n = static_cast<int32_t>(d.n), m = static_cast<int32_t>(d.m);
    std::vector<double> k(static_cast<size_t>(d.n * d.n));
    const int32_t* g = d.codes.data();
    switch (kind) {
        case KernelKind::ibs: lib.ibs(g, &n, &m, k.data()); break;
        case KernelKind::interaction: lib.interaction(g, &n, &m, k.data()); break;
        case KernelKind::weighted_ibs: {
            const int32_t flag = derive ? 0 : 1;
            weights->resize(static_cast<size_t>(d.m));
            lib.weighted(g, &n, &m, &flag, weights->data(), k.data());
            break;
        }
    }
    return k;
}

// Pair by pair, over the markers called in both, the library's steps.
// weights: per marker (weighted kernel).
inline std::vector<double> pairwise_kernel(KernelKind kind, const Decoded& d, const std::vector<double>& weights) {
    const int64_t n = d.n;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> out(static_cast<size_t>(n * n));
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = i; j < n; ++j) {
            double v = 0.0;
            if (kind == KernelKind::interaction) {
                double s = 1.0, a = 0.0;
                bool first = true;
                for (int64_t k = 0; k < d.m; ++k) {
                    const int32_t zi = d.at(i, k), zj = d.at(j, k);
                    if (zi == kNoCall || zj == kNoCall) continue;
                    const double p = static_cast<double>(zi * zj);
                    if (first) {
                        s = s + p;
                        a = p;
                        first = false;
                        continue;
                    }
                    s = s + p;
                    double t = static_cast<double>(zi) * a;
                    a = a + p;
                    t = t * static_cast<double>(zj);
                    s = s + t;
                }
                v = s;
            } else if (j == i) {
                bool any = false;
                for (int64_t k = 0; k < d.m; ++k) any = any || d.at(i, k) != kNoCall;
                v = any ? 1.0 : nan;
            } else if (kind == KernelKind::ibs) {
                double s = 0.0;
                int64_t both = 0;
                for (int64_t k = 0; k < d.m; ++k) {
                    const int32_t zi = d.at(i, k), zj = d.at(j, k);
                    if (zi == kNoCall || zj == kNoCall) continue;
                    ++both;
                    s = s + static_cast<double>(2 - std::abs(zi - zj));
                }
                s = s * 0.5;
                v = s / static_cast<double>(both);
            } else {
                double s = 0.0, t = 0.0;
                for (int64_t k = 0; k < d.m; ++k) {
                    const int32_t zi = d.at(i, k), zj = d.at(j, k);
                    if (zi == kNoCall || zj == kNoCall) continue;
                    s = s + static_cast<double>(std::abs(zi - zj)) * weights[static_cast<size_t>(k)];
                    t = t + weights[static_cast<size_t>(k)];
                }
                s = s * 0.5;
                s = s / t;
                v = 1.0 - s;
            }
            out[static_cast<size_t>(i * n + j)] = v;
            out[static_cast<size_t>(j * n + i)] = v;
        }
    }
    return out;
}

}  // namespace engine_test
