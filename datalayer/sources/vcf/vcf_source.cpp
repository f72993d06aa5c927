#include "sources/vcf/vcf_source.h"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string_view>

#include "messages/text.h"

namespace talvo::vcf {
namespace {

using data::escaped;

// How a record is named in messages: its line in a VCF, its number in a BCF;
// `where` (CHROM:POS as written) shown escaped, as every byte of a file is in
// a message, so that messages stay UTF-8.
std::string record_name(bool is_bcf, int64_t line_or_record, const std::string& where) {
  std::string s = is_bcf ? "record " : "line ";
  s += std::to_string(line_or_record);
  if (!where.empty()) s += " (" + escaped(where) + ")";
  return s;
}

std::string quoted(const std::string& path) { return "'" + escaped(path) + "'"; }

// A table cell's text (or a sample id) must be UTF-8 without control
// characters, as a .fam or .bim field must (a NUL was refused with its
// line; a CR in a cell would split a line where a package writes it out):
// "" when it is, else why not ("is not UTF-8 text (byte ff)").
std::string text_problem(std::string_view text) {
  char byte[3];
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      std::snprintf(byte, sizeof byte, "%02x", u);
      return std::string("holds a control character (byte ") + byte + "); a VCF file is text";
    }
  }
  const size_t bad = data::first_invalid_utf8(text);
  if (bad == std::string_view::npos) return "";
  std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(text[bad]));
  return std::string("is not UTF-8 text (byte ") + byte + ")";
}

// The column of a VCF line that byte `at` lies in, as the #CHROM line names it.
std::string column_name(const char* s, size_t at) {
  static const char* const kNames[] = {"CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"};
  const size_t column = static_cast<size_t>(std::count(s, s + at, '\t'));
  return column < 9 ? kNames[column] : "sample " + std::to_string(column - 8);
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

// Polls the host's stop check about every 0.1 s.
class StopPoll {
 public:
  StopPoll(StopCheck stop, void* context) : stop_(stop), context_(context) {}
  bool should_stop() {
    if (!stop_) return false;
    if (calls_++ != 0) {  // the first call asks at once, then about every 0.1 s
      if (calls_ % 64 != 0) return false;
      auto now = std::chrono::steady_clock::now();
      if (now - last_ < std::chrono::milliseconds(100)) return false;
      last_ = now;
      return stop_(context_);
    }
    last_ = std::chrono::steady_clock::now();
    return stop_(context_);
  }

 private:
  StopCheck stop_;
  void* context_;
  uint64_t calls_ = 0;
  std::chrono::steady_clock::time_point last_;
};

// A row of n calls, every one missing (01); unused high bits 0.
void fill_missing(uint8_t* row, int64_t n) {
  size_t bytes = static_cast<size_t>((n + 3) / 4);
  std::memset(row, 0x55, bytes);
  if (n % 4) row[bytes - 1] = static_cast<uint8_t>(0x55 >> (2 * (4 - n % 4)));
}

Status interrupted() { return Status::fail(Kind::interrupted, "interrupted"); }

bool all_digits(const char* s, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The index htslib would use beside the file: FILE.csi, else FILE.tbi (VCF).
std::string index_beside(const std::string& path, bool is_bcf) {
  struct stat st;
  for (const char* ext : {".csi", ".tbi"}) {
    if (is_bcf && std::strcmp(ext, ".tbi") == 0) continue;
    std::string p = path + ext;
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  }
  return "";
}

const char* problem_text(bcf1_t* rec) {
  if (rec->errcode & BCF_ERR_CTG_INVALID) return "an invalid chromosome name";
  if (rec->errcode & BCF_ERR_TAG_INVALID) return "a FORMAT or INFO tag the header defines otherwise";
  if (rec->errcode & BCF_ERR_LIMITS) return "a value beyond what htslib can hold";
  if (rec->errcode & BCF_ERR_CHAR) return "a character not allowed there";
  return "fields that cannot be read";
}

}  // namespace

// One pass over the file: the descriptor (a dup of the source's), htslib's
// handles, and where the pass is.
struct VcfSource::Reader {
  htsFile* fp = nullptr;
  bcf_hdr_t* hdr = nullptr;
  bcf1_t* rec = nullptr;
  kstring_t line = {0, 0, nullptr};
  int gt_id = -1;
  bool bgzf = false;   // virtual offsets through bgzf
  int64_t lines = 0;   // VCF: lines read so far, header included
  int64_t records = 0; // records read so far (kept or not)
  int64_t text_records = 0;  // VCF records whose calls the text reader took (not htslib's parser)

  // The record just read, whichever parser read it.
  struct View {
    std::string_view chrom, id, ref, alt;  // alt: the first ALT allele, "." for none
    int64_t pos = 0;                       // POS, 1-based
    int32_t n_alleles = 0;                 // REF and every ALT
    bool has_gt = false;
    GtField gt;
  } view;
  std::vector<uint8_t> text_gt;  // the text reader's GT values, two per sample

  ~Reader() {
    if (rec) bcf_destroy(rec);
    if (hdr) bcf_hdr_destroy(hdr);
    if (fp) hts_close(fp);
    free(line.s);
  }
  uint64_t tell() const {
    return bgzf ? static_cast<uint64_t>(bgzf_tell(fp->fp.bgzf))
                : static_cast<uint64_t>(htell(fp->fp.hfile));
  }
  bool seek(uint64_t offset) {
    if (bgzf) return bgzf_seek(fp->fp.bgzf, static_cast<int64_t>(offset), SEEK_SET) >= 0;
    return hseek(fp->fp.hfile, static_cast<off_t>(offset), SEEK_SET) >= 0;
  }
  bool damaged_block() const { return bgzf && fp->fp.bgzf->errcode != 0; }
};

namespace {

// Opens a pass over the file from its start, through a duplicate of fd, and
// reads the header.
Status open_reader(const std::string& path, int fd, bool* is_bcf, bool* seekable,
                   std::unique_ptr<VcfSource::Reader>* out) {
  auto r = std::make_unique<VcfSource::Reader>();
  int copy = dup(fd);
  if (copy < 0 || lseek(copy, 0, SEEK_SET) < 0) {
    if (copy >= 0) close(copy);
    return Status::fail(Kind::io, "cannot read " + quoted(path) + ": " + std::strerror(errno));
  }
  hFILE* hf = hdopen(copy, "r");
  if (!hf) {
    close(copy);
    return Status::fail(Kind::io, "cannot read " + quoted(path) + ": " + std::strerror(errno));
  }
  r->fp = hts_hopen(hf, path.c_str(), "r");
  if (!r->fp) {
    const int e = errno;
    hclose_abruptly(hf);
    // htslib's ENOEXEC: binary data of no format it knows, such as a
    // PLINK .bed, where "Exec format error" would tell the user nothing.
    if (e == ENOEXEC)
      return Status::fail(Kind::format, quoted(path) +
                                            " is not a VCF or BCF file (it reads as binary data of no known "
                                            "format): a PLINK .bed? open its fileset with read_plink");
    return Status::fail(Kind::io, "cannot read " + quoted(path) + ": " + std::strerror(e));
  }
  const htsFormat* format = hts_get_format(r->fp);
  if (format->format != ::vcf && format->format != ::bcf) {
    char* what = hts_format_description(format);
    std::string described = what ? what : "unknown data";
    free(what);
    return Status::fail(Kind::format,
                        quoted(path) + " is not a VCF or BCF file (it reads as " + described +
                            "): a VCF begins with a line '##fileformat=VCFv4.x'");
  }
  *is_bcf = format->format == ::bcf;
  r->bgzf = r->fp->is_bgzf != 0;
  *seekable = format->compression == bgzf || format->compression == no_compression;
  if (r->bgzf && format->compression == bgzf && bgzf_check_EOF(r->fp->fp.bgzf) == 0) {
    return Status::fail(Kind::format, quoted(path) +
                                          " ends without bgzip's end-of-file block: the file "
                                          "was cut short (copy or write it again)");
  }

  if (*is_bcf) {
    r->hdr = bcf_hdr_read(r->fp);
    if (!r->hdr) {
      if (r->damaged_block())
        return Status::fail(Kind::format, quoted(path) +
                                              " is damaged: a compressed block of its header is "
                                              "cut short or corrupt");
      return Status::fail(Kind::format, "the header of BCF file " + quoted(path) +
                                            " cannot be read");
    }
  } else {
    // The header read here, line by line, so that a missing '#CHROM' line is
    // named and record lines can be numbered.
    kstring_t text = {0, 0, nullptr};
    bool complete = false;
    int got;
    while ((got = hts_getline(r->fp, KS_SEP_LINE, &r->line)) >= 0) {
      ++r->lines;
      if (r->line.l >= 2 && r->line.s[0] == '#' && r->line.s[1] == '#') {
        kputsn(r->line.s, r->line.l, &text);
        kputc('\n', &text);
        continue;
      }
      if (r->line.l >= 6 && std::strncmp(r->line.s, "#CHROM", 6) == 0) {
        kputsn(r->line.s, r->line.l, &text);
        complete = true;
        break;
      }
      free(text.s);
      return Status::fail(Kind::format,
                          quoted(path) + ", line " + std::to_string(r->lines) +
                              ": a record before the header's '#CHROM' line (the line "
                              "'#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT' and the sample "
                              "ids); is the header line missing?");
    }
    if (!complete) {
      free(text.s);
      if (got < -1 || r->damaged_block())
        return Status::fail(Kind::format, quoted(path) + " is damaged: a compressed block of its "
                                                         "header is cut short or corrupt");
      return Status::fail(Kind::format, quoted(path) +
                                            " ends inside its header: there is no '#CHROM' line "
                                            "(the line naming the columns and the samples)");
    }
    r->hdr = bcf_hdr_init("r");
    int parsed = r->hdr ? bcf_hdr_parse(r->hdr, text.s) : -1;
    free(text.s);
    if (parsed < 0)
      return Status::fail(Kind::format, "the header of VCF file " + quoted(path) +
                                            " cannot be read (lines 1 to " +
                                            std::to_string(r->lines) + ")");
  }
  r->rec = bcf_init();
  if (!r->rec) return Status::fail(Kind::memory, "out of memory reading " + quoted(path));
  r->gt_id = bcf_hdr_id2int(r->hdr, BCF_DT_ID, "GT");
  if (r->gt_id >= 0 && !bcf_hdr_idinfo_exists(r->hdr, BCF_HL_FMT, r->gt_id)) r->gt_id = -1;
  *out = std::move(r);
  return {};
}

// One allele of a GT call in text at p: "." or an index below 63, as
// htslib's int8 value ((index + 1) << 1 | phased; "." is 0 | phased).
bool text_allele(const char*& p, const char* end, int phased, uint8_t* value) {
  if (p < end && *p == '.') {
    ++p;
    *value = static_cast<uint8_t>(phased);
    return true;
  }
  int index = 0, digits = 0;
  while (p < end && *p >= '0' && *p <= '9' && digits < 3) index = index * 10 + (*p++ - '0'), ++digits;
  if (digits == 0 || digits == 3 || index > 62) return false;
  *value = static_cast<uint8_t>((index + 1) << 1 | phased);
  return true;
}

// The GT calls of a VCF line straight from its text, as htslib would hold
// them (int8, two values per sample, the second the vector end for a haploid
// call), for the common form: FORMAT begins with GT, and every call is one or
// two alleles ("." or an index below 63) joined by '/' or '|'. False for
// anything else, which htslib's own parser then reads. samples: where the
// first sample's column begins.
bool gt_from_text(const char* s, size_t n, size_t format, size_t samples, int64_t n_samples,
                  std::vector<uint8_t>* out) {
  const char* end = s + n;
  if (samples - format < 3 || s[format] != 'G' || s[format + 1] != 'T' ||
      (s[format + 2] != '\t' && s[format + 2] != ':'))
    return false;
  // A sample may hold fewer subfields than FORMAT names, never more.
  const int64_t keys = 1 + std::count(s + format, s + samples - 1, ':');
  out->resize(2 * static_cast<size_t>(n_samples));
  uint8_t* o = out->data();
  const char* p = s + samples;
  for (int64_t i = 0; i < n_samples; ++i, o += 2) {
    if (!text_allele(p, end, 0, &o[0])) return false;
    if (p < end && (*p == '/' || *p == '|')) {
      int phased = *p++ == '|';
      if (!text_allele(p, end, phased, &o[1])) return false;
    } else {
      o[1] = static_cast<uint8_t>(bcf_int8_vector_end);
    }
    if (p < end && *p != ':' && *p != '\t') return false;  // a third allele, or anything else
    for (int64_t subfields = 1; p < end && *p != '\t'; ++p)
      if (*p == ':' && ++subfields > keys) return false;
    if (i + 1 < n_samples) {
      if (p >= end || *p != '\t') return false;
      ++p;
    } else if (p != end) {
      return false;
    }
  }
  return true;
}

// The view of a record htslib parsed (unpacked up to its FORMAT fields).
void view_of_record(VcfSource::Reader& r) {
  bcf1_t* rec = r.rec;
  bcf_unpack(rec, BCF_UN_STR | BCF_UN_FMT);
  VcfSource::Reader::View& v = r.view;
  v.chrom = bcf_hdr_id2name(r.hdr, rec->rid);
  v.pos = rec->pos + 1;
  v.id = rec->d.id ? rec->d.id : ".";
  v.n_alleles = rec->n_allele;
  v.ref = rec->n_allele > 0 ? rec->d.allele[0] : "";
  v.alt = rec->n_allele > 1 ? rec->d.allele[1] : ".";
  v.has_gt = false;
  for (int k = 0; k < rec->n_fmt && r.gt_id >= 0; ++k)
    if (rec->d.fmt[k].id == r.gt_id && rec->d.fmt[k].p) {
      v.gt = GtField{rec->d.fmt[k].p, rec->d.fmt[k].type, rec->d.fmt[k].n};
      v.has_gt = true;
    }
}

// Reads the next record. *eof is set at the end of the file. where receives
// "CHROM:POS" as written, for messages.
Status next_record(VcfSource::Reader& r, const std::string& path, bool is_bcf, int64_t n_samples,
                   bool* eof, std::string* where) {
  *eof = false;
  for (;;) {
    if (is_bcf) {
      int got = bcf_read(r.fp, r.hdr, r.rec);
      if (got == -1) {
        *eof = true;
        return {};
      }
      ++r.records;
      if (got < -1 || r.damaged_block()) {
        return Status::fail(Kind::format, quoted(path) + " is damaged at " +
                                              record_name(true, r.records, "") +
                                              ": a compressed block is cut short or corrupt");
      }
      *where = std::string(bcf_hdr_id2name(r.hdr, r.rec->rid)) + ":" +
               std::to_string(r.rec->pos + 1);
      if (r.rec->n_sample != static_cast<uint32_t>(n_samples))
        return Status::fail(Kind::format,
                            quoted(path) + ", " + record_name(true, r.records, *where) + " holds " +
                                std::to_string(r.rec->n_sample) + (r.rec->n_sample == 1 ? " sample" : " samples") +
                                " where the header has " +
                                std::to_string(n_samples));
      if (r.rec->pos < -1)
        return Status::fail(Kind::format, quoted(path) + ", " +
                                              record_name(true, r.records, *where) +
                                              ": the position is below 0");
      view_of_record(r);
      return {};
    }
    int got = hts_getline(r.fp, KS_SEP_LINE, &r.line);
    if (got == -1 && !r.damaged_block()) {
      *eof = true;
      return {};
    }
    ++r.lines;
    if (got < 0 || r.damaged_block())
      return Status::fail(Kind::format, quoted(path) + " is damaged after line " +
                                            std::to_string(r.lines - 1) +
                                            ": a compressed block is cut short or corrupt");
    if (r.line.l == 0 || (r.line.l == 1 && r.line.s[0] == '\r')) continue;  // blank line
    ++r.records;
    const char* s = r.line.s;
    size_t n = r.line.l;
    // Columns: CHROM POS ID REF ALT QUAL FILTER INFO FORMAT samples...
    // The first nine tabs found one by one, the others counted in one sweep.
    size_t tabs = 0, tab[9] = {n, n, n, n, n, n, n, n, n};
    const char* p = s;
    for (; tabs < 9; ++tabs, ++p) {
      p = static_cast<const char*>(std::memchr(p, '\t', n - static_cast<size_t>(p - s)));
      if (!p) break;
      tab[tabs] = static_cast<size_t>(p - s);
    }
    if (p) tabs += static_cast<size_t>(std::count(p, s + n, '\t'));
    const size_t first_tab = tab[0], second_tab = tab[1];
    *where = std::string(s, std::min(first_tab, size_t{64}));
    if (first_tab < n) *where += ":" + std::string(s + first_tab + 1,
                                                   std::min(second_tab - first_tab - 1, size_t{32}));
    // A NUL byte would cut a field short wherever it is read as a C string.
    if (const void* nul = std::memchr(s, '\0', n))
      return Status::fail(Kind::format,
                          quoted(path) + ", " + record_name(false, r.lines, *where) +
                              ": a NUL byte in its " +
                              column_name(s, static_cast<size_t>(static_cast<const char*>(nul) - s)) +
                              " column; a VCF file is text");
    size_t expected = 9 + static_cast<size_t>(n_samples);
    if (tabs + 1 != expected) {
      std::string found = std::to_string(tabs + 1) + " columns";
      std::string want = std::to_string(expected) + " (9 and " + std::to_string(n_samples) +
                         " sample" + (n_samples == 1 ? "" : "s") + ")";
      return Status::fail(Kind::format, quoted(path) + ", " +
                                            record_name(false, r.lines, tabs ? *where : "") +
                                            ": " + found + " where the header's #CHROM line has " +
                                            want);
    }
    if (!all_digits(s + first_tab + 1, second_tab - first_tab - 1))
      return Status::fail(Kind::format,
                          quoted(path) + ", " + record_name(false, r.lines, "") + ": the position '" +
                              escaped(std::string(s + first_tab + 1,
                                                  std::min(second_tab - first_tab - 1, size_t{32}))) +
                              "' is not a whole number");
    // The common form read here; anything else by htslib's parser.
    if (second_tab - first_tab - 1 <= 18 &&
        gt_from_text(s, n, tab[7] + 1, tab[8] + 1, n_samples, &r.text_gt)) {
      VcfSource::Reader::View& v = r.view;
      auto field = [&](int k) {
        size_t from = k == 0 ? 0 : tab[k - 1] + 1;
        return std::string_view(s + from, tab[k] - from);
      };
      v.chrom = field(0);
      v.pos = std::stoll(std::string(field(1)));
      v.id = field(2);
      v.ref = field(3);
      std::string_view alts = field(4);
      v.n_alleles = alts == "." ? 1 : 2 + static_cast<int32_t>(std::count(alts.begin(), alts.end(), ','));
      v.alt = alts.substr(0, alts.find(','));
      v.gt = GtField{r.text_gt.data(), BCF_BT_INT8, 2};
      v.has_gt = true;
      ++r.text_records;
      return {};
    }
    if (vcf_parse(&r.line, r.hdr, r.rec) < 0 ||
        (r.rec->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF)) != 0) {
      return Status::fail(Kind::format, quoted(path) + ", " + record_name(false, r.lines, *where) +
                                            ": " + problem_text(r.rec));
    }
    view_of_record(r);
    return {};
  }
}

}  // namespace

VcfSource::VcfSource(std::string path, const Options& options)
    : path_(std::move(path)), options_(options), packer_(options.haploid) {}

VcfSource::~VcfSource() {
  reader_.reset();
  if (fd_ >= 0) close(fd_);
}

Status VcfSource::open(const std::string& path, const Options& options, StopCheck stop,
                       void* stop_context, std::unique_ptr<VcfSource>* out) {
  // htslib's own messages to stderr are off: every failure comes back here,
  // worded for the user.
  hts_set_log_level(HTS_LOG_OFF);
  std::unique_ptr<VcfSource> source(new VcfSource(path, options));
  // O_NONBLOCK so that a FIFO in the file's place is refused, not waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return Status::fail(Kind::not_found, "VCF file " + quoted(path) + " does not exist");
    return Status::fail(Kind::io, "cannot open " + quoted(path) + ": " + std::strerror(e));
  }
  source->fd_ = fd;
  struct stat st;
  if (fstat(fd, &st) != 0)
    return Status::fail(Kind::io, "cannot open " + quoted(path) + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode))
    return Status::fail(Kind::io, quoted(path) + " is a folder, not a VCF or BCF file");
  if (!S_ISREG(st.st_mode))
    return Status::fail(Kind::io, quoted(path) + " is not a regular file (a pipe or a device?): "
                                                 "write it to a file first");
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  source->stamp_ = stamp_of(st);

  std::unique_ptr<Reader> reader;
  Status s = open_reader(path, fd, &source->is_bcf_, &source->seekable_, &reader);
  if (!s.ok()) return s;
  source->samples_count_ = static_cast<size_t>(bcf_hdr_nsamples(reader->hdr));
  if (source->samples_count_ == 0)
    return Status::fail(Kind::format, quoted(path) + " has no samples (its '#CHROM' line names "
                                                     "none): there are no genotypes to read");
  for (size_t i = 0; i < source->samples_count_; ++i) {
    const char* id = reader->hdr->samples[i];
    const std::string problem = text_problem(id);
    if (!problem.empty())
      return Status::fail(Kind::format, quoted(path) + ": sample " + std::to_string(i + 1) +
                                            " of the #CHROM line, '" + escaped(id) + "', " + problem +
                                            (problem.compare(0, 6, "is not") == 0 ? "; sample ids must be UTF-8" : ""));
    source->sample_ids_.push(id, std::strlen(id));
  }

  // The index htslib would use, stamped; one older than the file is refused,
  // as it no longer describes the file (htslib only warns).
  source->index_path_ = index_beside(path, source->is_bcf_);
  if (!source->index_path_.empty()) {
    struct stat ist;
    if (stat(source->index_path_.c_str(), &ist) != 0)
      return Status::fail(Kind::io, "cannot read the index " + quoted(source->index_path_) +
                                        ": " + std::strerror(errno));
    source->index_stamp_ = stamp_of(ist);
    if (ist.st_mtim.tv_sec < st.st_mtim.tv_sec)
      return Status::fail(Kind::format,
                          "the index " + quoted(source->index_path_) + " is older than " +
                              quoted(path) + ": the file changed after it was indexed; index it "
                                             "again with 'bcftools index -f " + escaped(path) + "'");
  }

  s = source->scan_records(*reader, stop, stop_context);
  if (!s.ok()) return s;
  if (source->seekable_) source->reader_ = std::move(reader);
  // The file must still be the one stamped, now that it has been read.
  s = source->check_unchanged();
  if (!s.ok()) return s;
  *out = std::move(source);
  return {};
}

// An option as the host writes it: multiallelic="skip" or multiallelic = "skip".
static std::string setting(const Options& o, const char* name, const char* value) {
  return std::string(name) + (o.r_dialect ? " = \"" : "=\"") + value + "\"";
}

Status VcfSource::scan_records(Reader& r, StopCheck stop, void* stop_context) {
  StopPoll poll(stop, stop_context);
  std::vector<uint8_t> row(static_cast<size_t>(row_bytes()));
  std::string where;
  const int64_t n = individuals();
  for (;;) {
    if (poll.should_stop()) return interrupted();
    uint64_t offset = seekable_ ? r.tell() : 0;
    bool eof;
    Status s = next_record(r, path_, is_bcf_, n, &eof, &where);
    if (!s.ok()) return s;
    if (eof) break;
    const Reader::View& v = r.view;
    int64_t number = is_bcf_ ? r.records : r.lines;
    auto fail = [&](const std::string& what) {
      return Status::fail(Kind::format,
                          quoted(path_) + ", " + record_name(is_bcf_, number, where) + ": " + what);
    };
    if (v.n_alleles < 1) return fail("there is no REF allele");
    if (v.n_alleles > 2) {
      if (options_.multiallelic == MultiallelicSites::skip) {
        ++skipped_multiallelic_;
        continue;
      }
      return fail("a site with " + std::to_string(v.n_alleles - 1) +
                  " ALT alleles; only biallelic sites can be counted. Split such sites into "
                  "biallelic records ('bcftools norm -m- " + escaped(path_) + "') or leave them out (" +
                  setting(options_, "multiallelic", "skip") + ")");
    }
    if (!v.has_gt) {
      if (options_.without_gt == RecordsWithoutGt::refuse)
        return fail("the record has no GT field (" + setting(options_, "without_gt", "missing") +
                    " reads its calls as missing)");
    } else {
      CallProblem p = packer_.pack(v.gt, n, v.n_alleles, row.data());
      if (p.kind != CallProblem::none) {
        std::string sample =
            p.sample >= 0 ? "sample '" + escaped(r.hdr->samples[p.sample]) + "'" : "";
        switch (p.kind) {
          case CallProblem::haploid:
            return fail("a haploid call of " + sample + " (" +
                        setting(options_, "haploid", "homozygous") + " reads it as two copies, " +
                        setting(options_, "haploid", "missing") + " as missing)");
          case CallProblem::polyploid:
            return fail("a call of ploidy " + std::to_string(p.ploidy) + " of " + sample +
                        "; only haploid and diploid calls can be counted");
          case CallProblem::allele_out_of_range:
            return fail("the call of " + sample + " names allele " + std::to_string(p.allele) +
                        " but the record has " + std::to_string(v.n_alleles - 1) +
                        " ALT allele" + (v.n_alleles == 2 ? "" : "s"));
          default:
            return fail("the GT field is not stored as integers");
        }
      }
    }
    for (const auto& [what, text] : {std::pair<const char*, std::string_view>{"the chromosome", v.chrom},
                                     {"the id", v.id}, {"the REF allele", v.ref}, {"the ALT allele", v.alt}}) {
      const std::string problem = text_problem(text);
      if (!problem.empty()) return fail(std::string(what) + " '" + escaped(text) + "' " + problem);
    }
    offsets_.push_back(offset);
    chromosomes_.push(v.chrom.data(), v.chrom.size());
    positions_.push_back(v.pos);
    ref_.push(v.ref.data(), v.ref.size());
    alt_.push(v.alt.data(), v.alt.size());
    if (v.id == "." && !options_.keep_missing_ids) {
      std::string made = std::string(v.chrom) + ":" + std::to_string(v.pos) + ":" +
                         std::string(v.ref) + ":" + std::string(v.alt);
      ids_.push(made.data(), made.size());
    } else {
      ids_.push(v.id.data(), v.id.size());
    }
  }
  text_records_ = r.text_records;
  return {};
}

Status VcfSource::check_unchanged() const {
  struct stat st;
  auto changed = [](const std::string& p) {
    return Status::fail(Kind::changed, quoted(p) + " changed since it was opened; open it again");
  };
  if (stat(path_.c_str(), &st) != 0 || !(stamp_of(st) == stamp_)) return changed(path_);
  if (fstat(fd_, &st) != 0 || !(stamp_of(st) == stamp_)) return changed(path_);
  if (!index_path_.empty()) {
    if (stat(index_path_.c_str(), &st) != 0 || !(stamp_of(st) == index_stamp_))
      return changed(index_path_);
  }
  return {};
}

Status VcfSource::read_packed(const int64_t* markers, int64_t count, uint8_t* out, StopCheck stop,
                              void* stop_context) {
  const int64_t m = this->markers();
  for (int64_t j = 0; j < count; ++j)
    if (markers[j] < 0 || markers[j] >= m)
      return Status::fail(Kind::index, "marker " + std::to_string(markers[j]) + " is out of range: " +
                                           quoted(path_) + " has " + std::to_string(m) + " markers");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!seekable_) return read_streaming(markers, count, out, stop, stop_context);
  Reader& r = *reader_;
  StopPoll poll(stop, stop_context);
  const int64_t n = individuals();
  const size_t bytes = static_cast<size_t>(row_bytes());
  std::string where;
  for (int64_t j = 0; j < count; ++j) {
    if (poll.should_stop()) return interrupted();
    int64_t k = markers[j];
    uint8_t* row = out + static_cast<size_t>(j) * bytes;
    if (r.tell() != offsets_[static_cast<size_t>(k)] && !r.seek(offsets_[static_cast<size_t>(k)]))
      return Status::fail(Kind::io, "cannot read " + quoted(path_) + " at marker " +
                                        std::to_string(k) + ": the seek failed");
    bool eof;
    Status s = next_record(r, path_, is_bcf_, n, &eof, &where);
    if (!s.ok()) return s;
    if (eof || r.view.pos != positions_[static_cast<size_t>(k)])
      return Status::fail(Kind::changed, quoted(path_) + " changed since it was opened (a record "
                                                         "moved); open it again");
    if (!r.view.has_gt) {
      fill_missing(row, n);
      continue;
    }
    if (packer_.pack(r.view.gt, n, r.view.n_alleles, row).kind != CallProblem::none)
      return Status::fail(Kind::changed, quoted(path_) + " changed since it was opened (a call "
                                                         "checked at open is no longer valid)");
  }
  return {};
}

Status VcfSource::read_streaming(const int64_t* markers, int64_t count, uint8_t* out,
                                 StopCheck stop, void* stop_context) {
  // Requests in marker order, then one pass from the start of the file.
  std::vector<int64_t> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int64_t a, int64_t b) { return markers[a] < markers[b]; });
  std::unique_ptr<Reader> reader;
  bool is_bcf, seekable;
  Status s = open_reader(path_, fd_, &is_bcf, &seekable, &reader);
  if (!s.ok()) return s;
  Reader& r = *reader;
  StopPoll poll(stop, stop_context);
  const int64_t n = individuals();
  const size_t bytes = static_cast<size_t>(row_bytes());
  std::string where;
  int64_t marker = -1;
  size_t next = 0;
  while (next < order.size()) {
    if (poll.should_stop()) return interrupted();
    bool eof;
    s = next_record(r, path_, is_bcf_, n, &eof, &where);
    if (!s.ok()) return s;
    if (eof) break;
    if (r.view.n_alleles > 2) continue;  // skipped at open (refused otherwise)
    ++marker;
    if (markers[order[next]] != marker) continue;
    uint8_t* first = out + static_cast<size_t>(order[next]) * bytes;
    if (!r.view.has_gt) {
      fill_missing(first, n);
    } else if (packer_.pack(r.view.gt, n, r.view.n_alleles, first).kind != CallProblem::none) {
      return Status::fail(Kind::changed, quoted(path_) + " changed since it was opened; open it again");
    }
    for (++next; next < order.size() && markers[order[next]] == marker; ++next)
      std::memcpy(out + static_cast<size_t>(order[next]) * bytes, first, bytes);
  }
  if (next < order.size())
    return Status::fail(Kind::changed, quoted(path_) + " changed since it was opened (it has fewer "
                                                       "records); open it again");
  return {};
}

}  // namespace talvo::vcf
