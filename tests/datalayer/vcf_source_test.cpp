// The VCF/BCF source: the codes of every kind of call in every file form, the
// rules for odd records, damaged files with their messages, reads in any order,
// stamps and interruption.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <htslib/vcf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "sources/vcf/genotype_codes.h"
#include "vcf_files.h"
#include "sources/vcf/vcf_source.h"

using namespace talvo::vcf;
using vcf_files::Form;

namespace {

// The packed code of individual i in a row, read bit by bit: 0 two ALT copies,
// 2 one, 3 none, 1 missing.
int code_at(const uint8_t* row, int64_t i) { return (row[i / 4] >> (2 * (i % 4))) & 3; }

// Tests assert on the status first and only then follow the pointer, because a failed open need
// not leave a source behind.
struct Opened {
  Status status;
  std::unique_ptr<VcfSource> source;
};

// Passes no stop callback, so an open made through here cannot end as interrupted. The test of
// stop requests calls VcfSource::open itself for that reason.
Opened open_file(const std::string& path, Options options = {}) {
  Opened o;
  o.status = VcfSource::open(path, options, nullptr, nullptr, &o.source);
  return o;
}

// The buffer starts as 0xAA, which reads as code 2 in all four slots of a byte. A row that
// read_packed left unwritten would therefore show up as a run of heterozygous calls and not as
// plausible zeros. Row j of the result belongs to markers[j], and rows lie row_bytes() apart.
std::vector<uint8_t> read_rows(VcfSource& s, const std::vector<int64_t>& markers) {
  std::vector<uint8_t> out(markers.size() * static_cast<size_t>(s.row_bytes()), 0xAA);
  Status st = s.read_packed(markers.data(), static_cast<int64_t>(markers.size()), out.data(),
                            nullptr, nullptr);
  // A failed read is recorded but does not stop the helper, so the caller still gets a buffer of
  // the full size to index into.
  EXPECT_TRUE(st.ok()) << st.message;
  return out;
}

std::vector<int64_t> all_markers(const VcfSource& s) {
  std::vector<int64_t> m(static_cast<size_t>(s.markers()));
  for (size_t k = 0; k < m.size(); ++k) m[k] = static_cast<int64_t>(k);
  return m;
}

// Splits a column of NUL-terminated strings laid end to end. For the bytes "T\0A\0" the loop takes
// "T" at 0, moves on by 1 + 1 to take "A" at 2, and ends at 4. The step runs after the body, so
// out.back() is the cell just added, and an empty cell still moves on by one.
std::vector<std::string> cells(const TextColumn& c) {
  std::vector<std::string> out;
  for (size_t at = 0; at < c.bytes.size(); at += out.back().size() + 1)
    out.emplace_back(c.bytes.c_str() + at);
  return out;
}

// Every kind of call, with the code it gives when haploid calls count as
// homozygous and when they count as missing. 17 samples: the last byte of a
// row is partly used.
struct CallCase {
  const char* gt;
  // The expected codes under the two rules. They differ only for the haploid calls "0" (3 or 1)
  // and "1" (0 or 1). A call with one missing allele, such as "./1", is missing as a whole under
  // both.
  int homozygous, missing;
};
// The order matters: calls_vcf gives entry i to sample i. The closing "0/0" is the 17th entry and
// puts a single sample in the fifth byte of a row. An added entry changes that, and with it the
// shift by 2 and the sample "s16" that the test below checks.
const CallCase kCalls[] = {
    {"0/0", 3, 3}, {"0|0", 3, 3}, {"0/1", 2, 2}, {"1/0", 2, 2}, {"0|1", 2, 2}, {"1|0", 2, 2},
    {"1/1", 0, 0}, {"1|1", 0, 0}, {"./.", 1, 1}, {".|.", 1, 1}, {"./1", 1, 1}, {"1/.", 1, 1},
    {"0|.", 1, 1}, {".", 1, 1},   {"0", 3, 1},   {"1", 0, 1},   {"0/0", 3, 3},
};
constexpr int kCallCount = sizeof(kCalls) / sizeof(kCalls[0]);

// Writes two records, the second with the calls in reverse order. Each call but the middle one is
// thus tried in two places of a row, for example "0/1" at sample 2 and at sample 14.
std::string calls_vcf() {
  std::string samples, forward, backward;
  for (int i = 0; i < kCallCount; ++i) {
    samples += (i ? "\ts" : "s") + std::to_string(i);
    forward += std::string("\t") + kCalls[i].gt;
    backward += std::string("\t") + kCalls[kCallCount - 1 - i].gt;
  }
  // The second record declares GT:DP but its samples give only GT. VCF allows trailing subfields
  // to be left out, so this has to read like a plain GT record.
  return vcf_files::header(samples) + "1\t100\trs1\tC\tT\t.\tPASS\t.\tGT" + forward + "\n" +
         "1\t200\trs2\tG\tA\t.\tPASS\t.\tGT:DP" + backward + "\n";
}

// Holds no state and only carries the file form as the test's parameter.
class EveryForm : public ::testing::TestWithParam<Form> {};

TEST_P(EveryForm, CallsGiveTheirCodesUnderBothHaploidRules) {
  std::string dir = vcf_files::temp_dir();
  std::string path = dir + "/calls" + vcf_files::extension(GetParam());
  vcf_files::write_vcf(path, calls_vcf(), GetParam());
  // The same file is opened again under each rule, so any difference in the codes comes from the
  // option alone.
  for (HaploidCalls rule : {HaploidCalls::homozygous, HaploidCalls::missing}) {
    Options options;
    options.haploid = rule;
    Opened o = open_file(path, options);
    ASSERT_TRUE(o.status.ok()) << o.status.message;
    ASSERT_EQ(o.source->individuals(), kCallCount);
    ASSERT_EQ(o.source->markers(), 2);
    // Both rows are read in one call, so the second begins row_bytes() after the first.
    std::vector<uint8_t> rows = read_rows(*o.source, {0, 1});
    const uint8_t* second = rows.data() + o.source->row_bytes();
    for (int i = 0; i < kCallCount; ++i) {
      const CallCase& c = kCalls[i];
      const CallCase& back = kCalls[kCallCount - 1 - i];
      int want = rule == HaploidCalls::homozygous ? c.homozygous : c.missing;
      int want_back = rule == HaploidCalls::homozygous ? back.homozygous : back.missing;
      EXPECT_EQ(code_at(rows.data(), i), want) << c.gt;
      EXPECT_EQ(code_at(second, i), want_back) << back.gt;
    }
    // The unused high bits of each row's last byte stay 0.
    EXPECT_EQ(rows[static_cast<size_t>(o.source->row_bytes()) - 1] >> 2, 0);
    // Sample 16 is the last one, so this also shows that no name was lost or shifted on the way.
    EXPECT_EQ(cells(o.source->sample_ids())[16], "s16");
    EXPECT_EQ(cells(o.source->alt_alleles()), (std::vector<std::string>{"T", "A"}));
    EXPECT_EQ(cells(o.source->ref_alleles()), (std::vector<std::string>{"C", "G"}));
    EXPECT_EQ(o.source->positions(), (std::vector<int64_t>{100, 200}));
  }
}

// The form's name becomes part of the test's name. GoogleTest wants such names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, EveryForm, ::testing::ValuesIn(vcf_files::kAllForms),
                         [](const auto& p) { return vcf_files::form_name(p.param); });

// The table of the fast form against the literal rules, for every pair of
// int8 values a diploid sample can hold (the literal rules run on the same
// values widened to int16).
TEST(GenotypePacker, FastTableAgreesWithTheLiteralRulesOnEveryBytePair) {
  // Under the refuse rule many pairs end in a problem. For those only the kind of problem is
  // compared, since a code is meaningful only when the kind is none.
  for (HaploidCalls rule : {HaploidCalls::homozygous, HaploidCalls::missing, HaploidCalls::refuse}) {
    GenotypePacker packer(rule);
    for (int pair = 0; pair < 65536; ++pair) {
      // The low byte is the first allele and the high byte the second. BCF stores allele x as (x +
      // 1) * 2, plus 1 if phased, so pair 0x0402 becomes {2, 4}, the call 0/1.
      int8_t narrow[2] = {static_cast<int8_t>(pair & 0xFF), static_cast<int8_t>(pair >> 8)};
      int16_t wide[2];
      // The end-of-vector and missing marks are special values of their own in each integer width.
      // Plain widening would turn them into ordinary negative numbers, so they are mapped by name
      // and only the other values are widened.
      for (int k = 0; k < 2; ++k)
        wide[k] = narrow[k] == bcf_int8_vector_end ? bcf_int16_vector_end
                  : narrow[k] == bcf_int8_missing  ? bcf_int16_missing
                                                   : narrow[k];
      uint8_t fast = 0xFF, literal = 0xFF;
      CallProblem a = packer.pack({reinterpret_cast<uint8_t*>(narrow), BCF_BT_INT8, 2}, 1, 2, &fast);
      CallProblem b = packer.pack({reinterpret_cast<uint8_t*>(wide), BCF_BT_INT16, 2}, 1, 2, &literal);
      ASSERT_EQ(a.kind, b.kind) << "pair " << pair;
      if (a.kind == CallProblem::none) {
        // Compares whole bytes, so the three slots that a single sample leaves unused must agree
        // as well.
        ASSERT_EQ(fast, literal) << "pair " << pair;
      }
    }
  }
}

// Rows of every length from 1 to 13 samples through the fast form, against
// codes written out here from the allele values.
TEST(GenotypePacker, RowsOfEveryLengthPackFourToAByteLowBitsFirst) {
  GenotypePacker packer(HaploidCalls::homozygous);
  // A fixed seed and the raw generator output give the same rows on every run and with every
  // standard library. The standard's distribution classes would not promise the latter.
  std::mt19937 random(7);
  const int8_t values[] = {0, 2, 3, 4, 5};  // missing, REF, REF phased, ALT, ALT phased
  for (int n = 1; n <= 13; ++n) {
    std::vector<int8_t> gt(2 * static_cast<size_t>(n));
    for (auto& v : gt) v = values[random() % 5];
    // Rounds up to whole bytes: 4 samples take 1 byte, 5 take 2 and 13 take 4. Starting from 0xFF
    // means the packer has to clear the unused bits itself for the check at the end of the loop to
    // hold.
    std::vector<uint8_t> row(static_cast<size_t>((n + 3) / 4), 0xFF);
    ASSERT_EQ(packer.pack({reinterpret_cast<uint8_t*>(gt.data()), BCF_BT_INT8, 2}, n, 2, row.data())
                  .kind,
              CallProblem::none);
    for (int i = 0; i < n; ++i) {
      int a = gt[2 * i], b = gt[2 * i + 1];
      int want;
      // A missing allele on either side decides the call before any ALT copies are counted. After
      // that, values 4 and 5 count as one copy each: {2, 5} has one copy and wants code 2, {4, 5}
      // has two and wants 0.
      if (a == 0 || b == 0) want = 1;
      else want = (a >= 4) + (b >= 4) == 2 ? 0 : (a >= 4) + (b >= 4) == 1 ? 2 : 3;
      EXPECT_EQ(code_at(row.data(), i), want) << "n " << n << " sample " << i;
    }
    // With a multiple of 4 samples the last byte is full and there is nothing to check. With 5
    // samples the last byte holds one code, so everything above its low 2 bits must be 0.
    if (n % 4) {
      EXPECT_EQ(row.back() >> (2 * (n % 4)), 0) << "n " << n;
    }
  }
}

// ---- odd records

struct OddCase {
  const char* name;
  const char* records;  // after a header of samples a, b, c
  Options options;
  // When set, opening must fail and ids and codes are not looked at. When nullptr, opening must
  // succeed and both are compared.
  const char* error;    // part of the message, or nullptr
  std::vector<std::string> ids;
  // Three codes for each marker that was kept. A skipped record leaves no gap: in the
  // "multiallelic skipped" case the codes of m1 are followed directly by those of m3.
  std::vector<int> codes;  // the codes of every marker, marker by marker
};

// Lets a row of the table change one option and leave the others at their defaults. The parameter
// is a plain function pointer, so the lambdas passed in cannot capture anything.
Options with(void (*set)(Options&)) {
  Options o;
  set(o);
  return o;
}

std::vector<OddCase> odd_cases() {
  const char* multi = "1\t10\tm1\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\n"
                      "1\t20\tm2\tA\tG,T\t.\t.\t.\tGT\t0/1\t0/2\t1/2\n"
                      "1\t30\tm3\tA\tC\t.\t.\t.\tGT\t1/1\t./.\t0/1\n";
  // An ID of '.' is replaced by CHROM:POS:REF:ALT, as in "2:5:AT:A", unless keep_missing_ids is
  // set. In the haploid case both b and c are haploid and the message has to name b, the first of
  // them.
  return {
      {"multiallelic refused, named by line", multi, {}, "line 8 (1:20): a site with 2 ALT alleles", {}, {}},
      {"multiallelic refused, the way out named", multi, {}, "bcftools norm -m-", {}, {}},
      {"multiallelic skipped", multi, with([](Options& o) { o.multiallelic = MultiallelicSites::skip; }),
       nullptr, {"m1", "m3"}, {3, 2, 0, 0, 1, 2}},
      {"no GT: calls missing", "1\t10\tr1\tA\tG\t.\t.\t.\tDP\t3\t4\t5\n", {}, nullptr, {"r1"}, {1, 1, 1}},
      {"no GT refused", "1\t10\tr1\tA\tG\t.\t.\t.\tDP\t3\t4\t5\n",
       with([](Options& o) { o.without_gt = RecordsWithoutGt::refuse; }), "line 7 (1:10): the record has no GT", {}, {}},
      {"haploid refused", "1\t10\tr1\tA\tG\t.\t.\t.\tGT\t0/1\t1\t0\n",
       with([](Options& o) { o.haploid = HaploidCalls::refuse; }), "a haploid call of sample 'b'", {}, {}},
      {"triploid refused", "1\t10\tr1\tA\tG\t.\t.\t.\tGT\t0/1\t0/1/1\t0\n", {}, "ploidy 3 of sample 'b'", {}, {}},
      {"allele beyond the ALTs", "1\t10\tr1\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\t0/2\n", {},
       "sample 'c' names allele 2 but the record has 1 ALT allele", {}, {}},
      {"ALT '.' and made-up ids", "1\t10\t.\tA\t.\t.\t.\t.\tGT\t0/0\t./.\t0|0\n2\t5\t.\tAT\tA\t.\t.\t.\tGT\t1/1\t0/1\t0/0\n",
       {}, nullptr, {"1:10:A:.", "2:5:AT:A"}, {3, 1, 3, 0, 2, 3}},
      {"ids '.' kept", "1\t10\t.\tA\tG\t.\t.\t.\tGT\t0/0\t0/0\t0/0\n",
       with([](Options& o) { o.keep_missing_ids = true; }), nullptr, {"."}, {3, 3, 3}},
      {"POS 0 is a position", "1\t0\tt\tA\tG\t.\t.\t.\tGT\t0/0\t0/0\t0/1\n", {}, nullptr, {"t"}, {3, 3, 2}},
  };
}

TEST(VcfSource, OddRecordsFollowTheirRules) {
  std::string dir = vcf_files::temp_dir();
  for (const OddCase& c : odd_cases()) {
    // Text, binary and ordinary gzip have to follow the same rules, so one expectation serves all
    // three, apart from how a record is named.
    for (Form form : {Form::vcf, Form::bcf, Form::vcf_gzip}) {
      SCOPED_TRACE(std::string(c.name) + " / " + vcf_files::form_name(form));
      std::string path = dir + "/odd" + vcf_files::extension(form);
      vcf_files::write_vcf(path, vcf_files::header("a\tb\tc") + c.records, form);
      Opened o = open_file(path, c.options);
      if (c.error) {
        EXPECT_EQ(o.status.kind, Kind::format);
        // A fresh copy for each form, because the BCF branch rewrites it.
        std::string want = c.error;
        if (form == Form::bcf)  // a BCF names records by number: line 7 is record 1
          for (auto [line, record] : {std::pair{"line 7", "record 1"}, std::pair{"line 8", "record 2"}})
            if (auto at = want.find(line); at != std::string::npos) want.replace(at, 6, record);
        EXPECT_NE(o.status.message.find(want), std::string::npos) << o.status.message;
        EXPECT_NE(o.status.message.find(path), std::string::npos) << o.status.message;
        // A refused file has no source to compare, so the checks below are passed over.
        continue;
      }
      ASSERT_TRUE(o.status.ok()) << o.status.message;
      EXPECT_EQ(cells(o.source->ids()), c.ids);
      // Every marker the source kept is read, so the codes also show whether a record was dropped
      // or kept against the rule.
      std::vector<uint8_t> rows = read_rows(*o.source, all_markers(*o.source));
      std::vector<int> codes;
      for (int64_t k = 0; k < o.source->markers(); ++k)
        for (int i = 0; i < 3; ++i) codes.push_back(code_at(rows.data() + k * o.source->row_bytes(), i));
      EXPECT_EQ(codes, c.codes);
    }
  }
}

// ---- damaged files

std::string many_records(int count) {
  // Five samples need two bytes a row, the second of them partly used.
  std::string text = vcf_files::header("a\tb\tc\td\te");
  const char* calls[] = {"0/0", "0/1", "1|1", "./.", "1|0"};
  for (int k = 0; k < count; ++k) {
    text += "1\t" + std::to_string(1000 + 10 * k) + "\trs" + std::to_string(k) + "\tA\tG\t.\t.\t.\tGT";
    // Each record shifts the calls by one sample, so neighbouring rows differ. Record 0 gives the
    // codes 3, 2, 0, 1, 2 and record 1 gives 2, 0, 1, 2, 3. The pattern comes round again after
    // five records.
    for (int i = 0; i < 5; ++i) text += std::string("\t") + calls[(k + i) % 5];
    text += "\n";
  }
  return text;
}

// Binary mode matters because the callers change single bytes and write the result back.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VcfSource, DamagedFilesAreRefusedNamingFileAndRecord) {
  std::string dir = vcf_files::temp_dir();
  const std::string good = many_records(5000);  // several bgzip blocks
  struct Damage {
    const char* name;
    std::string file;  // name in dir
    // Gets the full path and puts whatever the case needs there, which may be a file, a folder, a
    // FIFO or nothing at all.
    std::function<void(const std::string&)> make;
    Kind kind;
    // Each of these must occur somewhere in the message, in any order, and the path must occur
    // too.
    std::vector<std::string> parts;
  };
  // 64 compressed bytes in the middle inverted.
  auto corrupt_middle = [&](const std::string& p, Form form) {
    vcf_files::write_vcf(p, good, form);
    std::string bytes = slurp(p);
    // Inverting changes every bit, so each of the 64 bytes is certain to differ from what was
    // written. The middle of 5000 records lies well past the header, so the damage is met while
    // records are being read.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    vcf_files::write_text(p, bytes);
  };
  auto header_without = [&](const std::string& prefix) {
    std::istringstream in(many_records(3));
    std::string line, text;
    while (std::getline(in, line))
      if (line.rfind(prefix, 0) != 0) text += line + "\n";
    return text;
  };
  // Each case has a file name of its own, so nothing left by one case, such as an index, lies
  // beside the file of another. The FIFO has no writer: a plain blocking open for reading would
  // wait on it without end, so the case also shows that opening returns.
  std::vector<Damage> cases = {
      {"bgzip cut inside a block", "cut.vcf.gz",
       [&](const std::string& p) {
         vcf_files::write_vcf(p, good, Form::vcf_bgzip);
         std::string bytes = slurp(p);
         // Keeping the first half also drops the empty block that bgzip puts at the end of a
         // complete file.
         vcf_files::write_text(p, bytes.substr(0, bytes.size() / 2));
       },
       Kind::format, {"cut short"}},
      {"bgzip block corrupt in the middle", "corrupt.vcf.gz",
       [&](const std::string& p) { corrupt_middle(p, Form::vcf_bgzip); },
       Kind::format, {"is damaged after line", "compressed block"}},
      {"BCF block corrupt", "corrupt.bcf", [&](const std::string& p) { corrupt_middle(p, Form::bcf); },
       Kind::format, {"is damaged at record", "compressed block"}},
      {"no #CHROM line", "nochrom.vcf",
       [&](const std::string& p) { vcf_files::write_text(p, header_without("#CHROM")); },
       Kind::format, {"line 6: a record before the header's '#CHROM' line"}},
      {"no ##fileformat line", "noformat.vcf",
       [&](const std::string& p) { vcf_files::write_text(p, header_without("##fileformat")); },
       Kind::format, {"is not a VCF or BCF file", "##fileformat=VCFv4"}},
      {"header only, no #CHROM", "onlyheader.vcf",
       [&](const std::string& p) { vcf_files::write_text(p, "##fileformat=VCFv4.2\n"); },
       Kind::format, {"ends inside its header"}},
      {"a sample column too few", "fewer.vcf",
       [&](const std::string& p) {
         // Nine fixed columns and three samples make 12, while this record has 9 + 2 = 11.
         vcf_files::write_text(p, vcf_files::header("a\tb\tc") + "1\t5\tx\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n");
       },
       Kind::format, {"line 7 (1:5): 11 columns where the header's #CHROM line has 12 (9 and 3 samples)"}},
      {"a sample column too many", "more.vcf",
       [&](const std::string& p) {
         vcf_files::write_text(p, vcf_files::header("a") + "1\t5\tx\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n");
       },
       Kind::format, {"11 columns", "(9 and 1 sample)"}},
      {"a call with more subfields than FORMAT", "subfields.vcf",
       [&](const std::string& p) {
         // FORMAT names two subfields and sample b gives three, so the last value belongs to no
         // field.
         vcf_files::write_text(p, vcf_files::header("a\tb") + "1\t5\tx\tA\tG\t.\t.\t.\tGT:DP\t0/0:3\t0/1:4:9\n");
       },
       Kind::format, {"line 7 (1:5): fields that cannot be read"}},
      {"a BCF record holding fewer samples than the header", "fewer.bcf",
       [&](const std::string& p) {
         vcf_files::write_vcf(p, vcf_files::header("a\tb") + "1\t5\tx\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n",
                              Form::bcf_uncompressed);
         // After the magic "BCF\2\2", the header's length and text: the
         // record's two lengths, then CHROM, POS, rlen, QUAL, n_allele and
         // n_info, and n_fmt << 24 | n_sample, its low byte first.
         std::string bytes = slurp(p);
         uint32_t text = 0;
         // Offset 5 is not aligned for a 4-byte integer, hence memcpy. BCF stores the length low
         // byte first, so reading it this way needs a little-endian machine.
         std::memcpy(&text, bytes.data() + 5, 4);
         // 5 bytes of magic, 4 of header length and the text lead to the first record. Its two
         // lengths take 8 bytes and the five 4-byte fields from CHROM to the allele and info
         // counts take 20. What follows is the low byte of the sample count.
         const size_t samples = 5 + 4 + text + 8 + 20;
         // Proves the offset before the edit: with samples a and b the byte there must be 2.
         // Without this check a wrong offset would damage some other field and the case would test
         // something else.
         ASSERT_EQ(bytes[samples], 2);
         bytes[samples] = 1;
         vcf_files::write_text(p, bytes);
       },
       Kind::format, {"record 1 (1:5) holds 1 sample where the header has 2"}},
      {"POS not a number", "pos.vcf",
       [&](const std::string& p) {
         vcf_files::write_text(p, vcf_files::header("a") + "1\t5\tx\tA\tG\t.\t.\t.\tGT\t0/0\n1\t1e5\ty\tA\tG\t.\t.\t.\tGT\t0/0\n");
       },
       Kind::format, {"line 8: the position '1e5' is not a whole number"}},
      {"no samples", "nosamples.vcf",
       [&](const std::string& p) {
         // There are no records, so the refusal has to come from the header alone.
         vcf_files::write_text(p, "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
       },
       Kind::format, {"has no samples"}},
      {"index older than the file", "old.vcf.gz",
       [&](const std::string& p) {
         vcf_files::write_vcf(p, good, Form::vcf_bgzip, 't');
         // Sets only the modification time of the index, to a moment long before the file was
         // written, and leaves the access time alone.
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         utimensat(AT_FDCWD, (p + ".tbi").c_str(), times, 0);
       },
       Kind::format, {".tbi' is older than", "old.vcf.gz'", "bcftools index -f"}},
      {"a FIFO", "fifo.vcf", [&](const std::string& p) { mkfifo(p.c_str(), 0600); },
       Kind::io, {"is not a regular file"}},
      {"a folder", "folder.vcf", [&](const std::string& p) { mkdir(p.c_str(), 0700); },
       Kind::io, {"is a folder"}},
      {"no file", "absent.vcf", [&](const std::string&) {}, Kind::not_found, {"does not exist"}},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    std::string path = dir + "/" + d.file;
    d.make(path);
    Opened o = open_file(path);
    EXPECT_EQ(o.status.kind, d.kind) << o.status.message;
    // Holds for every kind of failure, including a path where nothing exists.
    EXPECT_NE(o.status.message.find(path), std::string::npos) << o.status.message;
    for (const std::string& part : d.parts)
      EXPECT_NE(o.status.message.find(part), std::string::npos) << o.status.message;
  }
}

// ---- reads

TEST(VcfSource, ReadsInAnyOrderWithRepeatsGiveTheRowsOfOnePassInEveryForm) {
  std::string dir = vcf_files::temp_dir();
  const std::string text = many_records(3000);
  // Filled by the first form, which is read without an index; every later form and its indexed
  // variant must match it byte for byte. The scrambled request list is made at the same moment and
  // then reused, so all forms answer the same requests.
  std::vector<uint8_t> reference;
  std::vector<int64_t> scrambled;
  for (Form form : vcf_files::kAllForms) {
    for (char index : {char(0), 'c'}) {
      // These three are not made of compressed BGZF blocks, so they are tried without an index
      // only.
      if (index && (form == Form::vcf || form == Form::vcf_gzip || form == Form::bcf_uncompressed)) continue;
      SCOPED_TRACE(std::string(vcf_files::form_name(form)) + (index ? " indexed" : ""));
      // The index letter goes into the name as a number, 0 or 99. The run without an index
      // therefore never finds one beside its file.
      std::string path = dir + "/reads" + std::to_string(index) + vcf_files::extension(form);
      vcf_files::write_vcf(path, text, form, index);
      Opened o = open_file(path);
      ASSERT_TRUE(o.status.ok()) << o.status.message;
      EXPECT_EQ(o.source->index_path().empty(), index == 0);
      ASSERT_EQ(o.source->markers(), 3000);
      std::vector<uint8_t> all = read_rows(*o.source, all_markers(*o.source));
      if (reference.empty()) {
        reference = all;
        std::mt19937 random(3);
        // Random picks force jumps backwards and forwards. The three fixed ones add the last
        // marker twice in a row and then a jump back to the first.
        for (int j = 0; j < 400; ++j) scrambled.push_back(static_cast<int64_t>(random() % 3000));
        scrambled.push_back(2999);
        scrambled.push_back(2999);
        scrambled.push_back(0);
      }
      EXPECT_EQ(all, reference);
      std::vector<uint8_t> some = read_rows(*o.source, scrambled);
      const size_t bytes = static_cast<size_t>(o.source->row_bytes());
      for (size_t j = 0; j < scrambled.size(); ++j)
        ASSERT_EQ(0, std::memcmp(&some[j * bytes], &reference[static_cast<size_t>(scrambled[j]) * bytes], bytes))
            << "request " << j << ", marker " << scrambled[j];
      // Valid markers are 0 to 2999, so this is the first index past the end. It must be refused
      // as an index error, not as a fault of the file.
      int64_t bad = 3000;
      std::vector<uint8_t> out(bytes);
      EXPECT_EQ(o.source->read_packed(&bad, 1, out.data(), nullptr, nullptr).kind, Kind::index);
    }
  }
}

// ---- stamps and interruption

TEST(VcfSource, AFileOrIndexChangedAfterOpenIsNamed) {
  std::string dir = vcf_files::temp_dir();
  const std::string text = many_records(50);
  std::string path = dir + "/stamped.vcf.gz";
  struct Change {
    const char* name;
    std::function<void()> apply;
    // The path the message must name: the data file in three cases, the index where only the index
    // changed.
    std::string named;
  };
  // The first two cases keep the same records, so the change has to be noticed from the file's
  // identity or times and not from its contents. Rebuilding the index rewrites the data file as
  // well, and then the data file is the one named.
  std::vector<Change> changes = {
      {"replaced by a rename", [&] {
         vcf_files::write_vcf(path + ".new", text, Form::vcf_bgzip);
         rename((path + ".new").c_str(), path.c_str());
       }, path},
      {"written in place", [&] {
         struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
         utimensat(AT_FDCWD, path.c_str(), times, 0);
       }, path},
      {"index rebuilt", [&] { vcf_files::write_vcf(path, text, Form::vcf_bgzip, 'c'); }, path},
      {"index alone rebuilt", [&] {
         struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
         utimensat(AT_FDCWD, (path + ".csi").c_str(), times, 0);
       }, path + ".csi"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh file and index, since the one before left them changed.
    vcf_files::write_vcf(path, text, Form::vcf_bgzip, 'c');
    // File and index get the same time. An index older than its file would already be refused by
    // open, as the damage cases show.
    struct timespec past[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), past, 0);  // so that "now" differs from the stamp
    utimensat(AT_FDCWD, (path + ".csi").c_str(), past, 0);
    Opened o = open_file(path);
    ASSERT_TRUE(o.status.ok()) << o.status.message;
    // Must hold before the change is made; otherwise the failure expected after it would prove
    // nothing.
    ASSERT_TRUE(o.source->check_unchanged().ok());
    c.apply();
    Status s = o.source->check_unchanged();
    EXPECT_EQ(s.kind, Kind::changed);
    // Position 0 means the message begins with the quoted path. The closing quote tells the file
    // from its index, whose path begins with the same characters.
    EXPECT_EQ(s.message.find("'" + c.named + "' changed since it was opened"), 0u) << s.message;
  }
}

TEST(VcfSource, AStopRequestEndsOpeningAndReading) {
  std::string dir = vcf_files::temp_dir();
  std::string path = dir + "/stop.bcf";
  vcf_files::write_vcf(path, many_records(200), Form::bcf);
  // Asks to stop whenever it is called, so the first poll has to end the work.
  auto stop_now = [](void*) { return true; };
  std::unique_ptr<VcfSource> source;
  EXPECT_EQ(VcfSource::open(path, {}, stop_now, nullptr, &source).kind, Kind::interrupted);
  // An interrupted open must hand out no half-built source.
  EXPECT_FALSE(source);
  ASSERT_TRUE(VcfSource::open(path, {}, nullptr, nullptr, &source).ok());
  std::vector<int64_t> markers = all_markers(*source);
  std::vector<uint8_t> out(markers.size() * static_cast<size_t>(source->row_bytes()));
  // 200 is the number of records written above and so the length of markers. The same buffer and
  // list serve again for the read that is left to finish.
  EXPECT_EQ(source->read_packed(markers.data(), 200, out.data(), stop_now, nullptr).kind,
            Kind::interrupted);
  // and the source reads on afterwards
  EXPECT_TRUE(source->read_packed(markers.data(), 200, out.data(), nullptr, nullptr).ok());
}

}  // namespace

namespace {

// Random bytes changed in BCF and bgzipped VCF files (BGZF blocks rewritten
// with valid checksums, so that the damage reaches the record parser): every
// open either succeeds and reads, or fails with FORMAT; never a crash.
TEST(VcfSource, RandomlyDamagedRecordsAreReadOrRefusedNeverACrash) {
  std::string dir = vcf_files::temp_dir();
  const std::string text = many_records(40);
  std::mt19937 random(11);
  // Both outcomes are counted so that the test can show at its end that neither path went unused.
  int refused = 0, read = 0;
  // The text form carries no checksums, so its damaged bytes reach the parser as they are. The BCF
  // is damaged uncompressed and compressed afterwards.
  for (Form form : {Form::bcf_uncompressed, Form::vcf}) {
    std::string clean = dir + "/clean" + vcf_files::extension(form);
    vcf_files::write_vcf(clean, text, form);
    const std::string bytes = slurp(clean);
    for (int trial = 0; trial < 150; ++trial) {
      std::string damaged = bytes;
      // past the header's first bytes, so that the format is still known
      for (int k = 0; k < 1 + trial % 4; ++k) {
        // Positions run from 64 to the last byte, so the rest of the header can be hit as well as
        // the records. Each trial changes 1 to 4 bytes, and a new byte may happen to equal the old
        // one.
        size_t at = 64 + random() % (damaged.size() - 64);
        damaged[at] = static_cast<char>(random());
      }
      std::string path = dir + "/damaged" + vcf_files::extension(form);
      if (form == Form::vcf) {
        vcf_files::write_text(path, damaged);
      } else {  // recompress: BGZF blocks with valid checksums around damaged records
        BGZF* out = bgzf_open(path.c_str(), "w");
        // The conditions run from left to right, and closing comes last because it writes out what
        // is still buffered. The file is complete only once that has succeeded.
        ASSERT_TRUE(out && bgzf_write(out, damaged.data(), damaged.size()) >= 0 && bgzf_close(out) == 0);
      }
      Opened o = open_file(path);
      if (!o.status.ok()) {
        ++refused;
        EXPECT_TRUE(o.status.kind == Kind::format) << o.status.message;
        EXPECT_NE(o.status.message.find(path), std::string::npos) << o.status.message;
        continue;
      }
      ++read;
      // Opening is not enough: a damaged file that was accepted must also deliver all its rows,
      // and read_rows reports a failure if it does not.
      read_rows(*o.source, all_markers(*o.source));
    }
  }
  // Of the 300 trials more than 50 must be refused and more than 5 read. On failure each check
  // prints the other count.
  EXPECT_GT(refused, 50) << read;
  EXPECT_GT(read, 5) << refused;
}

}  // namespace

namespace {

// VCF text in the common form is read straight from its text; the same
// records as BCF (made by htslib's parser) must give the same rows, and lines
// outside the common form (GT not first, a third allele) go through htslib's
// parser in the VCF too.
TEST(VcfSource, CallsReadFromTextEqualHtslibsReadingOfThem) {
  // The entries cover phased, half-missing and haploid calls, calls followed by a DP value, and
  // indices with leading zeros. "01/1" still counts as common form here, while "0/001" does not.
  const char* tokens[] = {"0/0", "0|1", "1/0", "1|1", "./.", ".|.", "./1", "1|.", ".", "0", "1",
                          "0/1:7", "1/1:3", "./.:.", "01/1", "0/001"};
  std::mt19937 random(5);
  std::string samples;
  for (int i = 0; i < 23; ++i) samples += (i ? "\ts" : "s") + std::to_string(i);
  std::string text = vcf_files::header(samples);
  int common = 0;
  for (int k = 0; k < 300; ++k) {
    // True for records 7, 57, 107 and so on up to 257, six of the 300.
    bool dp_first = k % 50 == 7;  // FORMAT DP:GT: htslib's parser
    text += "1\t" + std::to_string(100 + k) + "\tr" + std::to_string(k) + "\tA\tC\t.\t.\t.\t" +
            (dp_first ? "DP:GT" : "GT:DP");
    bool wide_index = false;  // "0/001": an index of 3 digits, htslib's parser
    for (int i = 0; i < 23; ++i) {
      // One token in 16 is "0/001", so a record of 23 samples is free of it about 23 times in 100.
      // Some 67 of the 294 GT-first records are to be expected in the common form.
      std::string gt = tokens[random() % (sizeof tokens / sizeof *tokens)];
      wide_index |= gt == "0/001";
      // With DP first, any DP value of the token is cut off and 5 is put in front: "0/1:7" becomes
      // "5:0/1". A token without a colon is kept whole.
      text += "\t" + (dp_first ? "5:" + gt.substr(0, gt.find(':')) : gt);
    }
    text += "\n";
    // One sample with a wide index takes the whole record out of the common form, so this is
    // counted per record and only after all its samples are drawn.
    common += !dp_first && !wide_index;
  }
  std::string dir = vcf_files::temp_dir();
  vcf_files::write_vcf(dir + "/t.vcf", text, Form::vcf);
  vcf_files::write_vcf(dir + "/t.bcf", text, Form::bcf);
  Opened from_text = open_file(dir + "/t.vcf"), from_bcf = open_file(dir + "/t.bcf");
  ASSERT_TRUE(from_text.status.ok()) << from_text.status.message;
  ASSERT_TRUE(from_bcf.status.ok()) << from_bcf.status.message;
  // Equal rows alone would not show which reader made them. The exact count proves that the direct
  // path took the common records and no others.
  EXPECT_EQ(from_text.source->text_records(), common);
  // Guards against a change of tokens or seed that would leave the direct reading almost untried.
  EXPECT_GT(common, 30);
  EXPECT_EQ(from_bcf.source->text_records(), 0);
  // Both files come from the same text and are opened with default options, so any difference lies
  // in how the calls were read.
  EXPECT_EQ(read_rows(*from_text.source, all_markers(*from_text.source)),
            read_rows(*from_bcf.source, all_markers(*from_bcf.source)));
  EXPECT_EQ(from_text.source->ids().bytes, from_bcf.source->ids().bytes);
}

}  // namespace
