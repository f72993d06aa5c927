// The HapMap fileset of data/ written as a VCF (ALT = the .bim's allele 1),
// with missing calls, half calls, haploid calls, phased calls and ids "."
// planted: its rows equal the .bed's rows with those calls changed, byte for
// byte, in bgzipped VCF and BCF; its codes equal plink2's --export A; and its
// kernels, through the kernel engine, equal those of the fileset plink2 makes
// of it, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "kernels/engine.h"
#include "talvo_data.h"
#include "sources/vcf/vcf_source.h"
#include "vcf_files.h"

using namespace talvo::vcf;
using vcf_files::Form;

namespace {

struct Fileset {
  std::vector<std::string> iids;
  std::vector<std::vector<std::string>> bim;  // chromosome, id, cM, position, A1, A2
  std::vector<uint8_t> bed;                   // rows without the 3 magic bytes
  // Four individuals share a byte and a partly filled last byte still counts: 180 individuals take
  // (180 + 3) / 4 = 45 bytes, 181 take 46.
  size_t row_bytes() const { return (iids.size() + 3) / 4; }
  // The first individual of a byte sits in its lowest two bits. Marker 2, individual 5 of 180 is
  // byte 2 * 45 + 1 = 91, shifted right by 2.
  int code(size_t k, size_t i) const { return (bed[k * row_bytes() + i / 4] >> (2 * (i % 4))) & 3; }
};

// Reads the three files from the source tree. Nothing here checks that they opened or agree in
// size; the comparison of want with f.bed in the first test does that for its callers.
Fileset read_hapmap() {
  const std::string prefix = std::string(TALVO_SOURCE_DIR) + "/data/hapmap-ceu-yri-chr22";
  Fileset f;
  std::ifstream fam(prefix + ".fam"), bim(prefix + ".bim");
  std::string line;
  while (std::getline(fam, line)) {
    std::istringstream fields(line);
    std::string fid, iid;
    // Only the second column is kept, since the VCF header has one name per sample and the later
    // tests compare it with plink2's IID column.
    fields >> fid >> iid;
    f.iids.push_back(iid);
  }
  while (std::getline(bim, line)) {
    std::istringstream fields(line);
    std::vector<std::string> cols(6);
    for (auto& c : cols) fields >> c;
    f.bim.push_back(cols);
  }
  std::ifstream bed(prefix + ".bed", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(bed)), {});
  // Dropping the magic bytes makes row k start at k * row_bytes(), the same layout read_packed()
  // fills, so the two can be compared directly.
  f.bed.assign(bytes.begin() + 3, bytes.end());
  return f;
}

// What is planted where: one rule of the test's own on (marker, individual).
enum class Plant { none, missing, half, haploid };
// Numbers the cells row by row, with 180 as the fileset's individual count, and picks by
// remainder, so each run plants the same calls. The order of the tests settles a cell that fits
// two rules: half comes before missing, missing before haploid. For marker 0, individual 3 is
// haploid, 5 is half, 7 is missing and 102 is half again (102 = 97 + 5).
Plant plant_at(size_t k, size_t i) {
  size_t cell = k * 180 + i;
  if (cell % 97 == 5) return Plant::half;
  if (cell % 89 == 7) return Plant::missing;
  if (cell % 113 == 3) return Plant::haploid;
  return Plant::none;
}

// Writes the VCF and gives the rows it should read as: 00 two copies of ALT,
// 10 one, 11 none, 01 missing. planted = false: a plain conversion.
std::string hapmap_vcf(const Fileset& f, bool planted, std::vector<uint8_t>* rows) {
  std::string text = "##fileformat=VCFv4.2\n##contig=<ID=22>\n"
                     "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const auto& id : f.iids) text += "\t" + id;
  text += "\n";
  // The rows must start as zeros, because the codes are OR-ed into their bytes below.
  rows->assign(f.bed.size(), 0);
  for (size_t k = 0; k < f.bim.size(); ++k) {
    const auto& b = f.bim[k];
    // Markers 0, 50, 100 and so on lose their id, which makes the source and plink2 each build one
    // from position and alleles.
    std::string id = planted && k % 50 == 0 ? "." : b[1];
    // REF is the .bim's last column and ALT the one before it. Swapping them would turn 00 into 11
    // in the rows read back.
    text += b[0] + "\t" + b[3] + "\t" + id + "\t" + b[5] + "\t" + b[4] + "\t.\tPASS\t.\tGT";
    for (size_t i = 0; i < f.iids.size(); ++i) {
      int code = f.code(k, i);  // 00 hom A1 = ALT, 10 het, 11 hom A2 = REF, 01 missing
      // About a third of the calls are phased, and by the next line heterozygotes alternate
      // between 0/1 and 1/0. Neither may change the code read, so the expected rows ignore both.
      char sep = (k + i) % 3 == 0 ? '|' : '/';
      std::string gt = code == 0 ? "1/1" : code == 2 ? ((k + i) % 2 ? "0/1" : "1/0") : code == 3 ? "0/0" : "./.";
      gt[1] = code == 1 ? gt[1] : sep;
      Plant p = planted ? plant_at(k, i) : Plant::none;
      // A half call keeps an allele the individual may really carry, yet it is expected as
      // missing, whatever the original code was.
      if (p == Plant::half) gt = code == 0 ? "./1" : "0/.";
      if (p == Plant::missing) gt = ".";
      // Only homozygotes become haploid: one allele can stand for 1/1 or 0/0 but not for a
      // heterozygote. The expected code stays as it was, since a haploid call reads as homozygous
      // under the default options.
      if (p == Plant::haploid && (code == 0 || code == 3)) gt = code == 0 ? "1" : "0";
      // For individual 5 with a half call, the code 1 goes into byte 1 of the row as 1 << 2 = 4.
      int want = (p == Plant::half || p == Plant::missing) ? 1 : code;
      (*rows)[k * f.row_bytes() + i / 4] |= static_cast<uint8_t>(want << (2 * (i % 4)));
      text += "\t" + gt;
    }
    text += "\n";
  }
  return text;
}

// Opens path with default options and reads every marker in file order into one buffer of packed
// rows. The source belongs to *holder, and *keep is a plain pointer to it, valid as long as the
// holder keeps it. If opening fails, the test is marked failed, an empty vector comes back and
// *keep is left untouched.
std::vector<uint8_t> read_all(const std::string& path, VcfSource** keep,
                              std::unique_ptr<VcfSource>* holder) {
  Status s = VcfSource::open(path, {}, nullptr, nullptr, holder);
  EXPECT_TRUE(s.ok()) << s.message;
  if (!s.ok()) return {};
  *keep = holder->get();
  std::vector<int64_t> all(static_cast<size_t>((*holder)->markers()));
  for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int64_t>(k);
  std::vector<uint8_t> out(all.size() * static_cast<size_t>((*holder)->row_bytes()));
  s = (*holder)->read_packed(all.data(), static_cast<int64_t>(all.size()), out.data(), nullptr, nullptr);
  EXPECT_TRUE(s.ok()) << s.message;
  return out;
}

// Checks the path from .bed to VCF text to source with nothing planted, so a difference here
// points at the conversion or the reader and not at the rules for odd calls.
TEST(VcfAgreement, APlainConversionReadsAsTheBedByteForByte) {
  Fileset f = read_hapmap();
  std::string dir = vcf_files::temp_dir();
  std::vector<uint8_t> want;
  std::string text = hapmap_vcf(f, false, &want);
  // Checks the generator before the reader: re-encoding each code must give back the original
  // bytes. With 180 individuals each row fills its 45 bytes, so no padding bits can differ.
  ASSERT_EQ(want, f.bed);
  for (Form form : {Form::vcf_bgzip, Form::bcf}) {
    std::string path = dir + "/hapmap" + vcf_files::extension(form);
    // Tabix indexes bgzipped text only, so the BCF gets a .csi index instead.
    vcf_files::write_vcf(path, text, form, form == Form::bcf ? 'c' : 't');
    VcfSource* s = nullptr;
    std::unique_ptr<VcfSource> holder;
    EXPECT_EQ(read_all(path, &s, &holder), f.bed) << vcf_files::form_name(form);
  }
}

// Judges the planted file twice: first against the rows the generator planned, then against plink2
// as an independent reader. The second check works from the rows of the bgzipped VCF, and the BCF
// must give those same rows.
TEST(VcfAgreement, PlantedCallsReadAsPlannedAndAsPlink2ExportsThem) {
  Fileset f = read_hapmap();
  std::string dir = vcf_files::temp_dir();
  std::vector<uint8_t> want;
  std::string text = hapmap_vcf(f, true, &want);
  std::string vcf = dir + "/planted.vcf.gz", bcf = dir + "/planted.bcf";
  vcf_files::write_vcf(vcf, text, Form::vcf_bgzip, 't');
  vcf_files::write_vcf(bcf, text, Form::bcf, 'c');
  VcfSource* source = nullptr;
  std::unique_ptr<VcfSource> holder, bcf_holder;
  std::vector<uint8_t> rows = read_all(vcf, &source, &holder);
  // An ASSERT, because the loops below index rows by marker and individual and need its full size.
  ASSERT_EQ(rows, want);
  VcfSource* bcf_source = nullptr;
  EXPECT_EQ(read_all(bcf, &bcf_source, &bcf_holder), want);

  // plink2 reads half calls as missing when asked (its default refuses them),
  // haploid calls as homozygous, and names ids "." as CHROM:POS:REF:ALT.
  std::string out = dir + "/plink2";
  std::string cmd = "plink2 --vcf '" + vcf + "' --vcf-half-call missing --set-missing-var-ids "
                    "'@:#:$r:$a' --export A --out '" + out + "' > '" + out + ".stdout' 2>&1";
  // Needs plink2 on the PATH. Its output goes to a file beside the result, so the command shown on
  // failure can be traced there.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n(install plink2: apt-get install plink2)";
  std::ifstream raw(out + ".raw");
  std::string line;
  ASSERT_TRUE(std::getline(raw, line));
  std::istringstream head(line);
  std::vector<std::string> columns;
  for (std::string c; head >> c;) columns.push_back(c);
  // A .raw line starts with six columns (FID, IID, PAT, MAT, SEX, PHENOTYPE), so marker k is
  // column 6 + k.
  ASSERT_EQ(columns.size(), 6 + f.bim.size());
  // plink2 counts REF: column "ID_REF"; this source counts ALT.
  std::vector<std::string> ids;
  // The ids lie end to end, each closed by a zero byte. The step reads ids.back() after the body
  // has added it, so an id of 4 characters moves at on by 5.
  for (size_t at = 0; at < source->ids().bytes.size(); at += ids.back().size() + 1)
    ids.emplace_back(source->ids().bytes.c_str() + at);
  // Both the id and the counted allele are compared, so a swap of REF and ALT by either reader
  // shows up before the codes are looked at.
  for (size_t k = 0; k < f.bim.size(); ++k)
    EXPECT_EQ(columns[6 + k], ids[k] + "_" + f.bim[k][5]);
  // Marker 0 was written with the id ".", so this name was built by the source.
  EXPECT_EQ(ids[0], "22:" + f.bim[0][3] + ":" + f.bim[0][5] + ":" + f.bim[0][4]);
  const size_t bytes = static_cast<size_t>(source->row_bytes());
  size_t individual = 0, compared = 0, missing = 0;
  while (std::getline(raw, line)) {
    std::istringstream fields(line);
    std::vector<std::string> v;
    for (std::string c; fields >> c;) v.push_back(c);
    ASSERT_EQ(v.size(), columns.size());
    // Individuals must come in the order of the .fam, as the bit position below is derived from
    // the line count.
    ASSERT_EQ(v[1], f.iids[individual]);
    for (size_t k = 0; k < f.bim.size(); ++k) {
      int code = (rows[k * bytes + individual / 4] >> (2 * (individual % 4))) & 3;
      // Turns ALT counts into plink2's REF counts: 00 (two ALT) is 0, 10 is 1, 11 (no ALT) is 2
      // and 01 is NA.
      std::string expect = code == 1 ? "NA" : std::to_string(code == 0 ? 0 : code == 2 ? 1 : 2);
      ASSERT_EQ(v[6 + k], expect) << "individual " << individual << ", marker " << k;
      ++compared;
      missing += code == 1;
    }
    ++individual;
  }
  // Without these totals a .raw file holding just its header would pass, as the loop would compare
  // nothing.
  EXPECT_EQ(individual, f.iids.size());
  EXPECT_EQ(compared, f.iids.size() * f.bim.size());
  // Had the planted calls not reached the rows, the count would stop at the fileset's own missing
  // calls and fail here.
  EXPECT_GT(missing, 1384u + 1000u);  // the fileset's own missing calls and the planted ones
}

}  // namespace

namespace {

// The engine's view of a VCF source and of a .bed file read here.
class VcfRows final : public talvo::data::PackedRows {
 public:
  // Holds a reference only, so the source must outlive this adapter.
  explicit VcfRows(VcfSource& s) : s_(s) {}
  int64_t individuals() const override { return s_.individuals(); }
  int64_t markers() const override { return s_.markers(); }
  bool read(const int64_t* m, int64_t count, uint8_t* out, talvo::data::Failure* f) override {
    Status st = s_.read_packed(m, count, out, nullptr, nullptr);
    // The message is cut to the engine's fixed buffer and always ends in a zero byte. On success f
    // is left alone.
    if (!st.ok()) std::snprintf(f->message, sizeof f->message, "%s", st.message.c_str());
    return st.ok();
  }

 private:
  VcfSource& s_;
};

// Serves rows from memory through the same interface as VcfRows, so the engine runs the same way
// on both and a difference in kernels can come only from the rows. It owns its bytes, which must
// be without the 3 magic bytes.
class BedRows final : public talvo::data::PackedRows {
 public:
  BedRows(std::vector<uint8_t> rows, int64_t n) : rows_(std::move(rows)), n_(n) {}
  int64_t individuals() const override { return n_; }
  // The count follows from the size: 27135 bytes in rows of 45 are 603 markers.
  int64_t markers() const override { return static_cast<int64_t>(rows_.size()) / ((n_ + 3) / 4); }
  bool read(const int64_t* m, int64_t count, uint8_t* out, talvo::data::Failure*) override {
    const size_t bytes = static_cast<size_t>((n_ + 3) / 4);
    // Row j of out is marker m[j], so rows come in the order asked for and a repeated marker is
    // copied again. The indexes must be below markers(), and out must have room for count rows.
    for (int64_t j = 0; j < count; ++j)
      std::memcpy(out + j * bytes, &rows_[static_cast<size_t>(m[j]) * bytes], bytes);
    return true;
  }

 private:
  std::vector<uint8_t> rows_;
  int64_t n_;
};

// Feeds the same requests to the engine from the BCF and from the fileset plink2 converts it to,
// and demands identical bits for each case.
TEST(VcfAgreement, KernelsFromTheVcfEqualThoseOfTheFilesetPlink2MakesOfIt) {
  using namespace talvo::data;
  Fileset f = read_hapmap();
  std::string dir = vcf_files::temp_dir();
  std::vector<uint8_t> planned;
  std::string vcf = dir + "/kernels.bcf";
  vcf_files::write_vcf(vcf, hapmap_vcf(f, true, &planned), Form::bcf, 'c');
  std::string out = dir + "/fileset";
  std::string cmd = "plink2 --bcf '" + vcf + "' --vcf-half-call missing --set-missing-var-ids "
                    "'@:#:$r:$a' --make-bed --out '" + out + "' > '" + out + ".stdout' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream bed(out + ".bed", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(bed)), {});
  // Shows that plink2 kept all markers and individuals, and makes it valid to skip 3 bytes on the
  // next line.
  ASSERT_EQ(bytes.size(), 3 + planned.size());
  BedRows fileset(std::vector<uint8_t>(bytes.begin() + 3, bytes.end()), 180);

  std::unique_ptr<VcfSource> source;
  ASSERT_TRUE(VcfSource::open(vcf, {}, nullptr, nullptr, &source).ok());
  VcfRows rows(*source);
  // a subset of individuals in another order, and markers with a repeat
  std::vector<int64_t> people, markers;
  // Gives 60 individuals, 179, 176 down to 2, so the engine has to pick codes out of the middle of
  // bytes and in reverse.
  for (int64_t i = 179; i >= 0; i -= 3) people.push_back(i);
  // Gives 302 markers, 0, 2 up to 602. Marker 10 is among them, so adding it below makes 303 with
  // one repeat.
  for (int64_t k = 0; k < 603; k += 2) markers.push_back(k);
  markers.push_back(10);
  struct Case {
    KernelKind kind;
    MissingPolicy missing;
    CountedAllele counted;
  };
  // Each kernel kind runs under two missing policies and with both ways of counting alleles.
  const Case cases[] = {
      {KernelKind::ibs, MissingPolicy::pairwise, CountedAllele::allele1},
      {KernelKind::ibs, MissingPolicy::mean, CountedAllele::minor},
      {KernelKind::weighted_ibs, MissingPolicy::pairwise, CountedAllele::minor},
      {KernelKind::weighted_ibs, MissingPolicy::mean, CountedAllele::allele1},
      {KernelKind::interaction, MissingPolicy::mean, CountedAllele::allele1},
      {KernelKind::interaction, MissingPolicy::drop, CountedAllele::minor},
  };
  const size_t n = people.size();
  for (const Case& c : cases) {
    // Packs the three enum values into one decimal number, so values 1, 0 and 2 show as 102 in a
    // failure.
    SCOPED_TRACE(static_cast<int>(c.kind) * 100 + static_cast<int>(c.missing) * 10 +
                 static_cast<int>(c.counted));
    // The two fills differ, so a cell the engine leaves unwritten in both kernels cannot compare
    // as equal.
    std::vector<double> from_vcf(n * n, -1.0), from_bed(n * n, -2.0);
    for (auto [packed, kernel] : {std::pair<PackedRows*, double*>{&rows, from_vcf.data()},
                                  std::pair<PackedRows*, double*>{&fileset, from_bed.data()}}) {
      Request r;
      r.rows = packed;
      r.individuals = people.data();
      r.n = static_cast<int64_t>(n);
      r.markers = markers.data();
      r.m = static_cast<int64_t>(markers.size());
      r.kind = c.kind;
      r.missing = c.missing;
      r.counted = c.counted;
      r.underivable = Underivable::leave_out;
      r.kernel = kernel;
      r.threads = 2;
      Report report;
      Failure failure;
      ASSERT_EQ(compute_kernel(r, &report, &failure), Outcome::ok) << failure.message;
      // Keeps the drop case meaningful: two kernels made from almost no markers could agree by
      // accident.
      if (c.missing == MissingPolicy::drop) {
        EXPECT_GT(report.markers_used, 10);
      }
    }
    // Compares bits with no tolerance, so the order of the floating-point sums must match too,
    // even with two threads. EXPECT lets the remaining cases run after a difference.
    EXPECT_EQ(0, std::memcmp(from_vcf.data(), from_bed.data(), n * n * sizeof(double)));
  }
}

}  // namespace

namespace {

// The C API serves the VCF as it serves the fileset plink2 makes of it: the
// same tables, region markers, codes and kernels.
TEST(VcfAgreement, TheCApiServesTheVcfAsTheFilesetPlink2MakesOfIt) {
  Fileset f = read_hapmap();
  std::string dir = vcf_files::temp_dir();
  std::vector<uint8_t> planned;
  std::string vcf = dir + "/api.vcf.gz";
  vcf_files::write_vcf(vcf, hapmap_vcf(f, true, &planned), Form::vcf_bgzip, 't');
  std::string prefix = dir + "/api";
  std::string cmd = "plink2 --vcf '" + vcf + "' --vcf-half-call missing --set-missing-var-ids "
                    "'@:#:$r:$a' --make-bed --out '" + prefix + "' > '" + prefix + ".stdout' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  talvo_status status;
  talvo_source *from_vcf = nullptr, *from_bed = nullptr;
  ASSERT_EQ(talvo_open_vcf(vcf.c_str(), nullptr, nullptr, &from_vcf, &status), TALVO_OK) << status.message;
  ASSERT_EQ(talvo_open_plink(prefix.c_str(), nullptr, &from_bed, &status), TALVO_OK) << status.message;
  EXPECT_STREQ(talvo_source_format(from_vcf), "vcf");
  EXPECT_EQ(talvo_source_skipped_records(from_vcf), 0);
  ASSERT_EQ(talvo_source_individuals(from_vcf), 180);
  ASSERT_EQ(talvo_source_markers(from_vcf), 603);

  // Tables: the VCF's columns equal the .fam's id and the .bim's columns.
  auto column = [&](talvo_source *s, int32_t table, const char *name) {
    // A name that is not found is recorded as a failure and gives a zeroed column. The struct
    // returned is a shallow copy whose pointers still lead to the library's data, so both sources
    // stay open until the end of the test.
    const talvo_column *cols = nullptr;
    int32_t count = 0;
    EXPECT_EQ(talvo_source_table(s, table, &cols, &count, &status), TALVO_OK) << status.message;
    for (int32_t c = 0; c < count; ++c)
      if (std::strcmp(cols[c].name, name) == 0) return cols[c];
    ADD_FAILURE() << "no column " << name;
    return talvo_column{};
  };
  for (const char *name : {"chromosome", "id", "A1", "A2"}) {
    talvo_column a = column(from_vcf, TALVO_TABLE_MARKERS, name), b = column(from_bed, TALVO_TABLE_MARKERS, name);
    // The sizes must agree first, or the memcmp would run past the shorter text.
    ASSERT_EQ(a.text_bytes, b.text_bytes) << name;
    EXPECT_EQ(0, std::memcmp(a.text, b.text, static_cast<size_t>(a.text_bytes))) << name;
  }
  talvo_column pa = column(from_vcf, TALVO_TABLE_MARKERS, "position"), pb = column(from_bed, TALVO_TABLE_MARKERS, "position");
  EXPECT_EQ(0, std::memcmp(pa.int64s, pb.int64s, 603 * sizeof(int64_t)));
  talvo_column ia = column(from_vcf, TALVO_TABLE_INDIVIDUALS, "id"), ib = column(from_bed, TALVO_TABLE_INDIVIDUALS, "id");
  ASSERT_EQ(ia.text_bytes, ib.text_bytes);
  EXPECT_EQ(0, std::memcmp(ia.text, ib.text, static_cast<size_t>(ia.text_bytes)));

  // A region's markers, and the codes of a selection in it, counting the minor allele.
  const char *chromosome[] = {"chr22"};
  int64_t start[] = {15800000}, end[] = {16100000};
  talvo_column chrom_col{}, start_col{}, end_col{};
  // The region says "chr22" while the VCF is written with chromosome 22, so finding markers below
  // also shows that the prefix does not matter.
  chrom_col.kind = TALVO_COLUMN_TEXT, chrom_col.length = 1, chrom_col.strings = chromosome;
  start_col.kind = TALVO_COLUMN_INT64, start_col.length = 1, start_col.int64s = start;
  end_col.kind = TALVO_COLUMN_INT64, end_col.length = 1, end_col.int64s = end;
  std::vector<int64_t> region[2];
  std::vector<int32_t> codes[2];
  std::vector<uint8_t> mask[2];
  std::vector<double> kernel[2];
  std::vector<int64_t> people;
  // Gives 45 individuals: 3, 7 up to 179.
  for (int64_t i = 3; i < 180; i += 4) people.push_back(i);
  talvo_source *sources[2] = {from_vcf, from_bed};
  // Runs regions, decoding and kernel for each source separately. The selection uses the markers
  // that source itself found, so the results are comparable only because region[0] and region[1]
  // are checked for equality afterwards.
  for (int s = 0; s < 2; ++s) {
    talvo_regions *regions = nullptr;
    ASSERT_EQ(talvo_regions_from_columns(sources[s], &chrom_col, &start_col, &end_col, nullptr, nullptr, nullptr,
                                         &regions, &status), TALVO_OK) << status.message;
    const int64_t *indices = nullptr, *offsets = nullptr;
    ASSERT_EQ(talvo_regions_markers(regions, &indices, &offsets, &status), TALVO_OK);
    // Region r covers indices from offsets[r] up to offsets[r + 1], and there is one region. The
    // indexes are copied out before the regions that gave them are freed.
    region[s].assign(indices + offsets[0], indices + offsets[1]);
    talvo_regions_free(regions);
    talvo_selection sel{people.data(), static_cast<int64_t>(people.size()), region[s].data(),
                        static_cast<int64_t>(region[s].size())};
    // One code per individual and marker, and the mask must have the same size. The genotypes
    // below point into these vectors, so they must not be resized before the kernel is computed.
    codes[s].resize(people.size() * region[s].size());
    mask[s].resize(codes[s].size());
    ASSERT_EQ(talvo_decode(sources[s], &sel, TALVO_COUNT_MINOR, TALVO_INDIVIDUAL_MAJOR, -9, codes[s].data(),
                           mask[s].data(), nullptr, nullptr, &status), TALVO_OK) << status.message;
    talvo_genotypes g{};
    g.codes = codes[s].data();
    g.individuals = static_cast<int64_t>(people.size());
    g.markers = static_cast<int64_t>(region[s].size());
    g.mask = mask[s].data();
    talvo_kernel_options options{};
    options.kernel = TALVO_KERNEL_IBS;
    options.missing = TALVO_MISSING_MEAN;
    kernel[s].resize(people.size() * people.size());
    talvo_kernel_report report{};
    ASSERT_EQ(talvo_kernel_codes(&g, &options, kernel[s].data(), &report, nullptr, &status), TALVO_OK)
        << status.message;
  }
  // Equal results would prove nothing if both regions were empty. The count of ones in the mask
  // below does the same for missing calls.
  EXPECT_GT(region[0].size(), 50u);
  EXPECT_EQ(region[0], region[1]);
  EXPECT_EQ(codes[0], codes[1]);
  EXPECT_EQ(mask[0], mask[1]);
  EXPECT_GT(std::count(mask[0].begin(), mask[0].end(), 1), 0);
  EXPECT_EQ(0, std::memcmp(kernel[0].data(), kernel[1].data(), kernel[0].size() * sizeof(double)));

  // Stamps: the token names the file and its index; a replaced file is refused by name.
  char stamp[TALVO_STAMP_SIZE];
  ASSERT_EQ(talvo_source_stamp(from_vcf, stamp, sizeof stamp, &status), TALVO_OK);
  // The space in front makes the match a whole field name and not the tail of another one.
  EXPECT_NE(std::string(stamp).find(" vcf="), std::string::npos) << stamp;
  EXPECT_NE(std::string(stamp).find(" index="), std::string::npos) << stamp;
  EXPECT_EQ(talvo_source_check(from_vcf, stamp, &status), TALVO_OK) << status.message;
  // The new file is written beside the old one and renamed over it, so the open source never sees
  // a half-written file. No index is built, so the old one stays in place.
  vcf_files::write_vcf(vcf + ".new", hapmap_vcf(f, false, &planned), Form::vcf_bgzip);
  ASSERT_EQ(std::rename((vcf + ".new").c_str(), vcf.c_str()), 0);
  // No stamp is passed here, so the change has to be noticed from what the source itself knows of
  // the file it opened.
  EXPECT_EQ(talvo_source_check(from_vcf, nullptr, &status), TALVO_CHANGED);
  EXPECT_NE(std::string(status.message).find(vcf), std::string::npos) << status.message;
  talvo_source_close(from_vcf);
  talvo_source_close(from_bed);
}

// Options reach the reader, and their names in messages follow the host's dialect.
TEST(VcfAgreement, OptionsAndTheirWordingInEachDialect) {
  std::string dir = vcf_files::temp_dir();
  std::string path = dir + "/multi.vcf";
  // The first record has two ALT alleles, which the default options refuse, and the second is an
  // ordinary one.
  vcf_files::write_vcf(path, vcf_files::header("a\tb") +
                                 "1\t10\tm1\tA\tG,T\t.\t.\t.\tGT\t0/1\t1/2\n"
                                 "1\t20\tm2\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n", Form::vcf);
  talvo_status status;
  talvo_source *s = nullptr;
  talvo_host r_host{};
  r_host.dialect = TALVO_DIALECT_R;
  // The two refusals differ only in the host: R writes the option with spaces around "=", a null
  // host without them.
  EXPECT_EQ(talvo_open_vcf(path.c_str(), nullptr, &r_host, &s, &status), TALVO_FORMAT);
  EXPECT_NE(std::string(status.message).find("(multiallelic = \"skip\")"), std::string::npos) << status.message;
  EXPECT_EQ(talvo_open_vcf(path.c_str(), nullptr, nullptr, &s, &status), TALVO_FORMAT);
  EXPECT_NE(std::string(status.message).find("(multiallelic=\"skip\")"), std::string::npos) << status.message;
  talvo_vcf_options options{};
  options.multiallelic = TALVO_MULTIALLELIC_SKIP;
  ASSERT_EQ(talvo_open_vcf(path.c_str(), &options, nullptr, &s, &status), TALVO_OK) << status.message;
  // Skipping drops the record with two ALT alleles from the markers but still counts it as
  // skipped.
  EXPECT_EQ(talvo_source_markers(s), 1);
  EXPECT_EQ(talvo_source_skipped_records(s), 1);
  talvo_source_close(s);
  options.haploid = 7;
  EXPECT_EQ(talvo_open_vcf(path.c_str(), &options, nullptr, &s, &status), TALVO_VALUE);
  // s still held the pointer closed above, so this shows that a failed open resets it to null.
  EXPECT_EQ(s, nullptr);
}

}  // namespace
