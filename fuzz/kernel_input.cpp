#include "kernel_input.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace talvo_fuzz {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

const int32_t kOddCounts[16] = {0, 1, -1, -2, -3, -64, -1000, kMin, kMin + 1, -65536,
                                2, 3, 31, 63, 64, 65};
// 46341^2 is the smallest square past 2^31: products that wrap.
const int32_t kExtremes[12] = {kMin, kMin + 1, kMax, kMax - 1, -1, 0,
                               1, 2, 3, 46341, -46341, 65536};
const double kSpecialWeights[13] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::min(),
                                    std::numeric_limits<double>::denorm_min(),
                                    1.0, -1.0, 0.5, 1e300, 1e-300};
constexpr int64_t kWorkBound = int64_t{1} << 17;
constexpr uint32_t kLongRows = 70000;      // markers of the long-row shapes
constexpr uint32_t kManyIndividuals = 400;  // individuals of the wide shapes

// The input's bytes, then a splitmix64 stream seeded by all of them.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {
        uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
        for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ULL;
        state_ = h;
    }
    uint8_t u8() {
        if (at_ < size_) return data_[at_++];
        state_ += 0x9e3779b97f4a7c15ULL;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<uint8_t>(z ^ (z >> 31));
    }
    // Low part first; each read is its own statement, so the order is fixed.
    uint16_t u16() {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    uint64_t u64() {
        const uint64_t lo = u32();
        return lo | (static_cast<uint64_t>(u32()) << 32);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    uint64_t state_;
};

int32_t as_signed(uint32_t u) {
    int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

int32_t code(Bytes& b, int alphabet) {
    switch (alphabet) {
        case 0: return b.u8() % 3;                                // allele counts
        case 1: return b.u8() & 3;                                // 0..3
        case 2: return b.u8() % 5 - 2;                            // -2..2
        case 3: return static_cast<int8_t>(b.u8());               // -128..127
        case 4: return as_signed(b.u32());                        // anything
        case 5: return kExtremes[b.u8() % 12];                    // range ends
        case 6: {                                                 // rare variants
            const uint8_t v = b.u8();
            if (v < 0xe0) return 0;
            if (v < 0xfc) return 1 + (v & 1);
            return kExtremes[b.u8() % 12];
        }
        default: return code(b, b.u8() % 7);                      // mixed
    }
}

double weight(Bytes& b, int alphabet) {
    switch (alphabet) {
        case 0: return 1 + b.u8() % 16;
        case 1: return b.u16() / 256.0;
        case 2: {
            const uint64_t bits = b.u64();
            double w;
            std::memcpy(&w, &bits, sizeof w);
            return w;  // any double: NaN payloads, infinities, subnormals
        }
        case 3: return b.u8() % 17 - 8;
        case 4: {
            const uint16_t v = b.u16();
            return std::ldexp((v & 1) ? -1.0 : 1.0, (v >> 1) % 2098 - 1074);
        }
        case 5: return 0.05 + static_cast<double>(b.u64() >> 11) * 0x1p-53 * 3.0;
        case 6: return kSpecialWeights[b.u8() % 13];
        default: return weight(b, b.u8() % 7);
    }
}

int32_t count(uint32_t v, uint32_t odd_from, uint32_t modulus) {
    return v < odd_from ? static_cast<int32_t>(v % modulus) : kOddCounts[v & 15];
}

// Structured inputs: a bound of the fast paths (or a tile or chunk size
// beside it), rows that are worst for it (every term as large as the codes
// allow), and a marker count within 2 of it. The bounds of millions of
// markers (IBS sums of any term, 2^22; of terms -2^30, 2^23; the interaction
// kernel's exactness, 2^25 and 2^27 - 1) take seconds to gigabytes per input
// here, past the fuzzer's time limit; tests/variants/exactness_bounds_test.cpp
// holds them.
struct Bound {
    int32_t n, m;
    std::vector<std::vector<int32_t>> rows;  // a row's code, repeated over the markers
};

const Bound kBounds[] = {
    {2, 32768, {{0, 2}, {2, 0}}},                       // IBS 16-bit distance sums
    {2, 256, {{0, 2}, {0, 1}}},                         // IBS one chunk
    {3, 512, {{0, 2, 1}, {5, 7, 6}}},                   // IBS chunk, bit-planes from any base
    {2, 128, {{-2, 2}, {2, 2}}},                        // interaction one chunk
    {2, 6553, {{-2, 2}, {2, 2}, {-2, -2}}},             // interaction S and R in one word
    {3, 32, {{0, 1, 2}}},                               // weighted chunk
    {3, 64, {{0, 1, 2}, {2, 2, 0}}},                    // weighted: one chunk up to here
};

void decode_structured(Bytes& b, KernelInput* in) {
    const Bound& bound = kBounds[b.u8() % (sizeof kBounds / sizeof kBounds[0])];
    in->n = bound.n;
    in->m = bound.m + b.u8() % 5 - 2;
    const std::vector<int32_t>& row = bound.rows[b.u8() % bound.rows.size()];
    const size_t m = static_cast<size_t>(in->m);
    in->codes.resize(static_cast<size_t>(in->n) * m);
    for (size_t i = 0; i < static_cast<size_t>(in->n); ++i)
        for (size_t k = 0; k < m; ++k) in->codes[i * m + k] = row[i % row.size()];
    // A code near each end that takes the largest code from one side only
    // (the interaction bound must look at both ends of the range).
    const uint8_t twist = b.u8();
    if ((twist & 1) && m >= 4 && row[0] == -2) {
        in->codes[1] = 1;
        in->codes[m - 2] = -1;
    }
    in->flag = twist & 2 ? 1 : 0;
    in->weights.assign(m, 1.0 + (twist >> 2));
}

}  // namespace

KernelInput decode(const uint8_t* data, size_t size) {
    Bytes b(data, size);
    KernelInput in;
    const uint8_t shape = b.u8();
    in.shape = shape < 0xc0 || shape >= 0xf0 ? KernelInput::Shape::bounded
               : shape < 0xd0               ? KernelInput::Shape::long_rows
               : shape < 0xe0               ? KernelInput::Shape::many_individuals
                                            : KernelInput::Shape::structured;
    if (in.shape == KernelInput::Shape::structured) {
        decode_structured(b, &in);
        return in;
    }
    switch (in.shape) {
        case KernelInput::Shape::long_rows:
            in.n = 2 + (shape & 1);
            in.m = 1 + static_cast<int32_t>((b.u16() | (uint32_t{b.u8()} << 16)) % kLongRows);
            break;
        case KernelInput::Shape::many_individuals:
            in.n = 65 + b.u16() % (kManyIndividuals - 64);
            in.m = 1 + b.u8() % 16;
            break;
        default:
            in.n = count(shape, 0xf0, 65);
            in.m = count(b.u16(), 0xf000, 1025);
            if (in.n > 0 && in.m > 0) {
                const int64_t most = kWorkBound / (int64_t{in.n} * in.n);
                if (in.m > most) in.m = static_cast<int32_t>(most > 0 ? most : 1);
            }
            break;
    }
    const uint8_t code_mode = b.u8();
    const uint8_t flag_mode = b.u8();
    in.flag = flag_mode < 0x80 ? 1 : flag_mode < 0xc0 ? 0 : as_signed(b.u32());
    const int weight_alphabet = b.u8() & 7;

    const size_t n = in.n > 0 ? static_cast<size_t>(in.n) : 0;
    const size_t m = in.m > 0 ? static_cast<size_t>(in.m) : 0;
    in.codes.resize(n * m);
    for (int32_t& c : in.codes) c = code(b, code_mode & 7);
    if (n >= 2)
        for (size_t k = 0; k < m; ++k) {
            if (code_mode & 8) in.codes[m + k] = in.codes[k];
            if (code_mode & 16)
                in.codes[m + k] = as_signed(2u - static_cast<uint32_t>(in.codes[k]));
        }
    in.weights.resize(m);
    for (double& w : in.weights) w = weight(b, weight_alphabet);
    return in;
}

std::string describe(const KernelInput& in) {
    return std::string(in.shape == KernelInput::Shape::structured ? "structured " : "") + "N=" + std::to_string(in.n) + " M=" + std::to_string(in.m) +
           " flag=" + std::to_string(in.flag);
}

}  // namespace talvo_fuzz
