// A VCF or BCF file as a source of packed genotype rows, read through htslib.
//
// Opening reads the header (the samples) and every record once: the site
// table (chromosome, id, position, allele 1 = ALT, allele 2 = REF), each kept
// record's virtual file offset, and a check of every GT call, so that a damaged
// or odd record is refused at open with its line (VCF) or record number (BCF).
// Later reads seek straight to the offsets of the markers asked for and decode
// only those records: a region reads its own records and nothing before them,
// with or without a .csi/.tbi index. A plain-gzip file (gzip, not bgzip) cannot
// be sought in; each read streams it from the start, once. VCF lines in the
// common form have their calls read from the text here (gt_from_text), the
// others through htslib's parser; both give htslib's typed GT values.
#ifndef TALVO_DATALAYER_SOURCES_VCF_VCF_SOURCE_H
#define TALVO_DATALAYER_SOURCES_VCF_VCF_SOURCE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sources/vcf/genotype_codes.h"
#include "sources/vcf/vcf_status.h"

namespace talvo::vcf {

enum class MultiallelicSites : int32_t {
  refuse = 0,  // a record with two or more ALT alleles is an error at open
  skip = 1,    // such records are left out of the site table (counted)
};

enum class RecordsWithoutGt : int32_t {
  missing = 0,  // every call of the record is missing (plink2's reading)
  refuse = 1,
};

struct Options {
  HaploidCalls haploid = HaploidCalls::homozygous;
  MultiallelicSites multiallelic = MultiallelicSites::refuse;
  RecordsWithoutGt without_gt = RecordsWithoutGt::missing;
  bool keep_missing_ids = false;  // false: id "." becomes CHROM:POS:REF:ALT
  bool r_dialect = false;         // options named in messages as R writes them
};

// Device, inode, size and modification time of a file, as stat gives them.
struct FileStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, mtime_ns = 0;
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns;
  }
};

// A column of text cells, one buffer of NUL-terminated strings in row order.
struct TextColumn {
  std::string bytes;
  void push(const char* s, size_t n) {
    bytes.append(s, n);
    bytes.push_back('\0');
  }
};

// Stops long work: called between blocks, true means stop.
using StopCheck = bool (*)(void* context);

class VcfSource {
 public:
  static Status open(const std::string& path, const Options& options, StopCheck stop,
                     void* stop_context, std::unique_ptr<VcfSource>* out);
  ~VcfSource();
  VcfSource(const VcfSource&) = delete;
  VcfSource& operator=(const VcfSource&) = delete;

  int64_t individuals() const { return static_cast<int64_t>(samples_count_); }
  int64_t markers() const { return static_cast<int64_t>(offsets_.size()); }
  int64_t row_bytes() const { return (individuals() + 3) / 4; }

  // Rows of markers[0..count) into out (row j at out + j * row_bytes()); any
  // order, repeats allowed. Safe to call from several threads (one at a time
  // inside).
  Status read_packed(const int64_t* markers, int64_t count, uint8_t* out, StopCheck stop,
                     void* stop_context);
  // CHANGED, naming the file, when the VCF/BCF or its index was replaced or
  // changed since open.
  Status check_unchanged() const;

  const std::string& path() const { return path_; }
  const std::string& index_path() const { return index_path_; }  // "" without an index
  bool seekable() const { return seekable_; }
  bool is_bcf() const { return is_bcf_; }
  int64_t skipped_multiallelic() const { return skipped_multiallelic_; }
  // VCF records at open whose calls were read straight from their text (the
  // common form: FORMAT begins with GT, calls of one or two alleles), the
  // others through htslib's parser.
  int64_t text_records() const { return text_records_; }
  const FileStamp& stamp() const { return stamp_; }
  const FileStamp& index_stamp() const { return index_stamp_; }

  const TextColumn& sample_ids() const { return sample_ids_; }
  const TextColumn& chromosomes() const { return chromosomes_; }
  const TextColumn& ids() const { return ids_; }
  const std::vector<int64_t>& positions() const { return positions_; }
  const TextColumn& alt_alleles() const { return alt_; }  // allele 1
  const TextColumn& ref_alleles() const { return ref_; }  // allele 2
  // Frees the text tables once they were copied elsewhere (positions stay:
  // reads check them).
  void drop_tables() { sample_ids_ = chromosomes_ = ids_ = alt_ = ref_ = TextColumn(); }

  struct Reader;  // the htslib handles of one pass over the file

 private:
  VcfSource(std::string path, const Options& options);
  Status scan_records(Reader& reader, StopCheck stop, void* stop_context);
  Status read_streaming(const int64_t* markers, int64_t count, uint8_t* out, StopCheck stop,
                        void* stop_context);

  std::string path_, index_path_;
  Options options_;
  GenotypePacker packer_;
  int fd_ = -1;
  FileStamp stamp_, index_stamp_;
  bool seekable_ = false, is_bcf_ = false;
  size_t samples_count_ = 0;
  int64_t skipped_multiallelic_ = 0, text_records_ = 0;
  std::vector<uint64_t> offsets_;  // bgzf virtual offset of each kept record
  TextColumn sample_ids_, chromosomes_, ids_, alt_, ref_;
  std::vector<int64_t> positions_;
  std::unique_ptr<Reader> reader_;  // for read_packed, under mutex_
  std::mutex mutex_;
};

}  // namespace talvo::vcf

#endif
