// GT calls of one VCF/BCF record to one packed genotype row.
//
// htslib hands a record's GT field over in BCF's typed form: per sample a
// fixed number of int8, int16 or int32 values, each (allele + 1) << 1 | phased,
// 0 for a missing allele ("."), and a vector-end value padding samples of a
// lower ploidy. The row is the data layer's packed form with ALT as allele 1
// and REF as allele 2, so a code counts ALT copies:
//   00 two ALT copies   10 one   11 none (two REF)   01 missing
// Phasing is ignored; a call with any missing allele ("./.", "./1", "1|.") is
// missing; a call of ploidy 0 is missing.
#ifndef TALVO_DATALAYER_SOURCES_VCF_GENOTYPE_CODES_H
#define TALVO_DATALAYER_SOURCES_VCF_GENOTYPE_CODES_H

#include <cstdint>
#include <vector>

namespace talvo::vcf {

// What a haploid call ("0", "1") becomes.
enum class HaploidCalls : int32_t {
  homozygous = 0,  // "0" as "0/0", "1" as "1/1" (plink2's reading of VCF)
  missing = 1,
  refuse = 2,
};

// Why a row could not be made.
struct CallProblem {
  enum Kind { none, haploid, polyploid, allele_out_of_range, bad_type };
  Kind kind = none;
  int64_t sample = -1;  // 0-based, in the header's order
  int32_t allele = 0;   // for allele_out_of_range: the allele index found
  int32_t ploidy = 0;   // for polyploid
};

// The GT field of one record as htslib holds it.
struct GtField {
  const uint8_t* values = nullptr;  // n_samples * per_sample values of type
  int32_t type = 0;                 // BCF_BT_INT8, BCF_BT_INT16 or BCF_BT_INT32
  int32_t per_sample = 0;           // values per sample (the highest ploidy)
};

// Packs the calls of one record. The fast form (int8 diploid values, two
// alleles) reads each sample's two bytes through a 65 536-entry table made once
// per source; every other form, and any call the table marks, goes through the
// literal rules below it.
class GenotypePacker {
 public:
  explicit GenotypePacker(HaploidCalls haploid);

  // row receives (n_samples + 3) / 4 bytes; the unused high bits of the last
  // byte are 0. n_alleles counts REF and every ALT (1 for ALT ".").
  CallProblem pack(const GtField& gt, int64_t n_samples, int32_t n_alleles, uint8_t* row) const;

 private:
  CallProblem pack_literally(const GtField& gt, int64_t n_samples, int32_t n_alleles,
                             uint8_t* row) const;
  HaploidCalls haploid_;
  std::vector<uint8_t> diploid_int8_;  // code, or kRetry, by byte pair (first | second << 8)
};

}  // namespace talvo::vcf

#endif
