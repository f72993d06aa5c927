// The VCF lines of the shared table of cases (tests/data/cases/vcf_files.txt),
// each in every form it names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sources/vcf/vcf_source.h"
#include "vcf_files.h"

using namespace talvo::vcf;
using vcf_files::Form;

namespace {

// A field's escapes: \s \t \r \n \\ \xHH.
std::string unescape(const std::string& field) {
  // A backslash at the very end stays as it is, and before any other character it is dropped and
  // the character kept. \x41 gives A, while \x4 at the end has too few digits and gives x4. Two
  // characters after \x that are not hex digits make stoi throw.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    char c = field[++i];
    if (c == 's') out += ' ';
    else if (c == 't') out += '\t';
    else if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 'x' && i + 2 < field.size()) out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)), i += 2;
    else out += c;
  }
  return out;
}

// Always gives at least one piece and keeps empty ones: "a,,b" by "," is a, an empty string and b.
// The separator must not be empty, or the search would never move on.
std::vector<std::string> split(const std::string& s, const std::string& by) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find(by, from)) != std::string::npos; from = at + by.size()) out.push_back(s.substr(from, at - from));
  out.push_back(s.substr(from));
  return out;
}

// Starts from the defaults each time, so a directive replaces the previous one entirely and a bare
// "@options" restores the defaults. An unknown name fails the test, but an unknown value falls to
// the last choice of its line.
Options options_from(const std::string& directive) {
  Options o;
  std::istringstream words(directive);
  std::string word;
  words >> word;  // @options
  while (words >> word) {
    std::string name = word.substr(0, word.find('=')), value = word.substr(word.find('=') + 1);
    if (name == "haploid")
      o.haploid = value == "missing" ? HaploidCalls::missing : value == "error" ? HaploidCalls::refuse : HaploidCalls::homozygous;
    else if (name == "multiallelic")
      o.multiallelic = value == "skip" ? MultiallelicSites::skip : MultiallelicSites::refuse;
    else if (name == "without_gt")
      o.without_gt = value == "error" ? RecordsWithoutGt::refuse : RecordsWithoutGt::missing;
    else if (name == "missing_ids")
      o.keep_missing_ids = value == "kept";
    else
      ADD_FAILURE() << "unknown option " << word;
  }
  return o;
}

// The names are the words the table uses after "error", so they must change together with it.
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::ok: return "OK";
    case Kind::not_found: return "NOT_FOUND";
    case Kind::io: return "IO";
    case Kind::format: return "FORMAT";
    case Kind::value: return "VALUE";
    case Kind::index: return "INDEX";
    case Kind::memory: return "MEMORY";
    case Kind::interrupted: return "INTERRUPTED";
    default: return "CHANGED";
  }
}

// "{vcf:A|bcf:B}" resolved for the form, FILE for the path.
std::string expected_part(std::string part, bool bcf, const std::string& path) {
  for (size_t at; (at = part.find("{vcf:")) != std::string::npos;) {
    size_t bar = part.find("|bcf:", at), end = part.find('}', at);
    part = part.substr(0, at) + (bcf ? part.substr(bar + 5, end - bar - 5) : part.substr(at + 5, bar - at - 5)) +
           part.substr(end + 1);
  }
  // Messages quote the path, so the quotes are added here and the table writes plain FILE.
  for (size_t at; (at = part.find("FILE")) != std::string::npos;) part.replace(at, 4, "'" + path + "'");
  return part;
}

TEST(VcfCases, EveryCaseInEveryForm) {
  std::ifstream table(TALVO_CASES_DIR "/vcf_files.txt");
  ASSERT_TRUE(table) << TALVO_CASES_DIR "/vcf_files.txt";
  std::string dir = vcf_files::temp_dir(), line;
  // Lives outside the loop because an @options line holds for all cases after it until the next
  // one.
  Options options;
  int cases = 0, number = 0;
  while (std::getline(table, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("@options", 0) == 0) {
      options = options_from(line);
      continue;
    }
    ASSERT_EQ(line.rfind("vcf ", 0), 0u) << "line " << number;
    std::vector<std::string> sides = split(line.substr(4), " => ");
    ASSERT_EQ(sides.size(), 2u) << "line " << number;
    std::vector<std::string> input = split(sides[0], " | ");
    ASSERT_EQ(input.size(), 2u) << "line " << number;
    std::string content = unescape(input[1]);
    if (content.rfind("HEADER", 0) == 0) {
      size_t samples_end = content.find('\n');
      // HEADER and its tab are 7 characters. The sample names up to the first newline go into the
      // shared header, and the rest follows as records.
      std::string samples = content.substr(7, samples_end - 7);  // after "HEADER\t"
      content = vcf_files::header(samples) + content.substr(samples_end + 1);
    }
    for (const std::string& form_name : split(input[0], ",")) {
      SCOPED_TRACE("line " + std::to_string(number) + ", " + form_name);
      // A name other than vcf, bgzip and gzip is taken as BCF.
      Form form = form_name == "vcf" ? Form::vcf : form_name == "bgzip" ? Form::vcf_bgzip
                  : form_name == "gzip" ? Form::vcf_gzip : Form::bcf;
      std::string path = dir + "/case" + std::to_string(number) + vcf_files::extension(form);
      // No index is asked for, so these cases are opened without one.
      vcf_files::write_vcf(path, content, form);
      // Declared inside the loop so that it is closed before the next form, as bgzip and gzip
      // share one path.
      std::unique_ptr<VcfSource> source;
      Status s = VcfSource::open(path, options, nullptr, nullptr, &source);
      const std::string& outcome = sides[1];
      if (outcome.rfind("error ", 0) == 0) {
        // "error FORMAT: text" gives FORMAT, from position 6 to the first colon. The text after
        // the colon need only occur somewhere in the message.
        std::string kind = outcome.substr(6, outcome.find(':') - 6);
        EXPECT_EQ(kind_name(s.kind), kind) << s.message;
        std::string part = expected_part(outcome.substr(outcome.find(": ") + 2), form == Form::bcf, path);
        EXPECT_NE(s.message.find(part), std::string::npos) << s.message << "\n  wanted: " << part;
        continue;
      }
      ASSERT_TRUE(s.ok()) << s.message;
      std::vector<std::string> result = split(outcome, " | ");
      std::istringstream counts(result[0]);
      std::string ok;
      int64_t n, m;
      counts >> ok >> n >> m;
      ASSERT_EQ(source->individuals(), n);
      ASSERT_EQ(source->markers(), m);
      std::vector<int64_t> all(static_cast<size_t>(m));
      for (int64_t k = 0; k < m; ++k) all[static_cast<size_t>(k)] = k;
      std::vector<uint8_t> rows(static_cast<size_t>(m * source->row_bytes()));
      ASSERT_TRUE(source->read_packed(all.data(), m, rows.data(), nullptr, nullptr).ok());
      std::string got;
      for (int64_t k = 0; k < m; ++k) {
        for (int64_t i = 0; i < n; ++i) {
          int code = (rows[static_cast<size_t>(k * source->row_bytes() + i / 4)] >> (2 * (i % 4))) & 3;
          // Prints copies of ALT, with spaces between individuals and " ; " between markers: two
          // markers of two individuals may read "2 NA ; 0 1".
          got += std::string(i ? " " : (k ? " ; " : "")) + (code == 1 ? "NA" : code == 0 ? "2" : code == 2 ? "1" : "0");
        }
      }
      EXPECT_EQ(got, result[1]);
    }
    ++cases;
  }
  // Counts table lines, not forms, so an emptied or cut table cannot pass unnoticed.
  EXPECT_GE(cases, 15);
}

}  // namespace
