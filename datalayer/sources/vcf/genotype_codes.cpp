/*
 * Turns one record's GT values into two-bit codes, four samples to a byte. The constructor fills a
 * table indexed by a sample's two bytes, and pack() reads codes from it for the common form. If a
 * pair is marked for retry, the whole record is packed again by pack_literally(), which alone
 * applies the haploid setting and reports problems.
 */
#include "sources/vcf/genotype_codes.h"

#include <htslib/vcf.h>

#include <cstring>

namespace talvo::vcf {
namespace {

constexpr uint8_t kMissing = 1;   // 01
// Bit 4 lies above the two code bits, so it survives OR-ing many codes together and one test per
// record finds it.
constexpr uint8_t kRetry = 0x10;  // not a code: the literal rules decide

// Packed code of a diploid call by its ALT copies.
constexpr uint8_t code_for_alt_copies(int copies) {
  return copies == 2 ? 0 : copies == 1 ? 2 : 3;
}

// Widens the int8 and int16 markers to their int32 forms, since plain sign extension would give
// -127 rather than the int32 vector end. The index counts values, not bytes, and memcpy allows
// unaligned data.
int32_t value_at(const GtField& gt, int64_t index) {
  switch (gt.type) {
    case BCF_BT_INT8: {
      int8_t v;
      std::memcpy(&v, gt.values + index, 1);
      return v == bcf_int8_vector_end ? bcf_int32_vector_end
             : v == bcf_int8_missing  ? bcf_int32_missing
                                      : v;
    }
    case BCF_BT_INT16: {
      int16_t v;
      std::memcpy(&v, gt.values + 2 * index, 2);
      return v == bcf_int16_vector_end ? bcf_int32_vector_end
             : v == bcf_int16_missing  ? bcf_int32_missing
                                       : v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, gt.values + 4 * index, 4);
      return v;
    }
  }
}

}  // namespace

GenotypePacker::GenotypePacker(HaploidCalls haploid) : haploid_(haploid), diploid_int8_(65536) {
  // Diploid int8 values at a site with one ALT: each byte is an allele value
  // (0 or 1 = missing, 2/3 = REF, 4/5 = ALT) or the vector end (a haploid call
  // when it is the second byte). Everything else is left to the literal rules,
  // which also name the problem.
  for (int second = 0; second < 256; ++second) {
    for (int first = 0; first < 256; ++first) {
      auto allele = [](int byte) { return (byte >> 1) - 1; };  // -1 missing
      uint8_t code = kRetry;
      bool first_ok = first <= 5;
      bool second_ok = second <= 5;
      if (first_ok && second_ok) {
        int a = allele(first), b = allele(second);
        // Bytes 2 and 5 ("0|1") give alleles 0 and 1, so one ALT copy and code 2.
        code = (a < 0 || b < 0) ? kMissing : code_for_alt_copies(a + b);
      } else if (first_ok && second == static_cast<uint8_t>(bcf_int8_vector_end) &&
                 allele(first) < 0) {
        code = kMissing;  // "." of a haploid sample
      }
      diploid_int8_[static_cast<size_t>(first | second << 8)] = code;
    }
  }
}

CallProblem GenotypePacker::pack(const GtField& gt, int64_t n_samples, int32_t n_alleles,
                                 uint8_t* row) const {
  // The table assumes exactly one ALT: with REF alone, value 4 would pass as ALT instead of being
  // reported as out of range.
  if (gt.type != BCF_BT_INT8 || gt.per_sample != 2 || n_alleles != 2) {
    return pack_literally(gt, n_samples, n_alleles, row);
  }
  const uint8_t* table = diploid_int8_.data();
  const uint8_t* v = gt.values;
  uint8_t retry = 0;
  int64_t full = n_samples / 4;
  for (int64_t b = 0; b < full; ++b, v += 8) {
    uint8_t c0 = table[v[0] | v[1] << 8], c1 = table[v[2] | v[3] << 8];
    uint8_t c2 = table[v[4] | v[5] << 8], c3 = table[v[6] | v[7] << 8];
    retry |= static_cast<uint8_t>(c0 | c1 | c2 | c3);
    row[b] = static_cast<uint8_t>(c0 | c1 << 2 | c2 << 4 | c3 << 6);
  }
  // For 6 samples, one full byte is written above and the last two fill bits 0 to 3 here; the rest
  // stay 0.
  if (int64_t rest = n_samples - full * 4; rest > 0) {
    uint8_t byte = 0;
    for (int64_t s = 0; s < rest; ++s, v += 2) {
      uint8_t c = table[v[0] | v[1] << 8];
      retry |= c;
      byte = static_cast<uint8_t>(byte | c << (2 * s));
    }
    row[full] = byte;
  }
  if (retry & kRetry) return pack_literally(gt, n_samples, n_alleles, row);
  return {};
}

CallProblem GenotypePacker::pack_literally(const GtField& gt, int64_t n_samples,
                                           int32_t n_alleles, uint8_t* row) const {
  // Checked first because value_at() reads any other type as int32.
  if (gt.type != BCF_BT_INT8 && gt.type != BCF_BT_INT16 && gt.type != BCF_BT_INT32) {
    CallProblem p;
    p.kind = CallProblem::bad_type;
    return p;
  }
  // Codes are OR-ed in below, so bytes left by the fast form must be cleared.
  std::memset(row, 0, static_cast<size_t>((n_samples + 3) / 4));
  for (int64_t s = 0; s < n_samples; ++s) {
    int32_t ploidy = 0;
    bool missing = false;
    int alt_copies = 0;
    for (int32_t k = 0; k < gt.per_sample; ++k) {
      int32_t v = value_at(gt, s * gt.per_sample + k);
      if (v == bcf_int32_vector_end) break;
      ++ploidy;
      if (v == bcf_int32_missing || bcf_gt_is_missing(v)) {
        // Goes on to the next value so that ploidy and allele range are still checked: "./5" at a
        // site with one ALT is an error, not a missing call.
        missing = true;
        continue;
      }
      int32_t allele = bcf_gt_allele(v);
      if (allele >= n_alleles) {
        CallProblem p;
        p.kind = CallProblem::allele_out_of_range;
        p.sample = s;
        p.allele = allele;
        return p;
      }
      alt_copies += allele >= 1;
    }
    uint8_t code;
    if (ploidy > 2) {
      CallProblem p;
      p.kind = CallProblem::polyploid;
      p.sample = s;
      p.ploidy = ploidy;
      return p;
    }
    if (ploidy == 0 || missing) {
      code = kMissing;
    } else if (ploidy == 1) {
      if (haploid_ == HaploidCalls::refuse) {
        CallProblem p;
        p.kind = CallProblem::haploid;
        p.sample = s;
        return p;
      }
      // Doubling makes "1" two copies (code 0) and "0" none (code 3).
      code = haploid_ == HaploidCalls::missing ? kMissing : code_for_alt_copies(2 * alt_copies);
    } else {
      code = code_for_alt_copies(alt_copies);
    }
    row[s / 4] = static_cast<uint8_t>(row[s / 4] | code << (2 * (s % 4)));
  }
  return {};
}

}  // namespace talvo::vcf
