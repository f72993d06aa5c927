// VCF text from fuzzed bytes through talvo_open_vcf, as plain text and in a
// second form: bgzipped, gzipped (read by streaming) or converted to BCF by
// htslib (whose parser then reads every call, where plain text of the
// common form is read by the layer's own). Properties: a refusal names the
// file in valid UTF-8; an accepted file's text columns are whole and UTF-8
// and its rows read in any order, with repeats, equal those read in order;
// and where both forms are accepted, their tables and codes are the same.
//
// Input: 2 bytes of settings, then the VCF text (after a standard header
// when bit 7 of byte 0 asks for one).
//   byte 0  bits 0-1: second form (none, bgzip, gzip, BCF); bits 2-3:
//           haploid calls; bit 4: multiallelic skip; bit 5: records without
//           GT refused; bit 6: missing ids kept; bit 7: header given
//   byte 1  the order in which markers are read again
#include <htslib/bgzf.h>
#include <htslib/vcf.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader_checks.h"
#include "talvo_data.h"

namespace talvo_fuzz {
namespace {

const char kHeader[] =
    "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";

bool write_bgzf(const std::string& path, const std::string& text) {
    BGZF* out = bgzf_open(path.c_str(), "w");
    if (out == nullptr) return false;
    const bool ok = bgzf_write(out, text.data(), text.size()) >= 0;
    return bgzf_close(out) >= 0 && ok;
}

bool write_gzip(const std::string& path, const std::string& text) {
    gzFile out = gzopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = text.empty() || gzwrite(out, text.data(), static_cast<unsigned>(text.size())) > 0;
    return gzclose(out) == Z_OK && ok;
}

// The plain file converted by htslib; false where htslib cannot read it.
bool write_bcf(const std::string& plain, const std::string& path) {
    htsFile* in = hts_open(plain.c_str(), "r");
    if (in == nullptr) return false;
    bcf_hdr_t* hdr = bcf_hdr_read(in);
    htsFile* out = hdr ? hts_open(path.c_str(), "wb") : nullptr;
    bool ok = out != nullptr && bcf_hdr_write(out, hdr) >= 0;
    bcf1_t* rec = bcf_init();
    int got = 0;
    while (ok && (got = bcf_read(in, hdr, rec)) == 0) ok = bcf_write(out, hdr, rec) >= 0;
    ok = ok && got == -1;
    bcf_destroy(rec);
    if (out) ok = hts_close(out) >= 0 && ok;
    if (hdr) bcf_hdr_destroy(hdr);
    hts_close(in);
    return ok;
}

struct Opened {
    talvo_source* source = nullptr;
    int rc = TALVO_OK;
    std::vector<std::vector<std::string>> text;  // the text columns of both tables
    std::vector<int64_t> positions;
    std::vector<int32_t> codes;                  // marker-major, -9 missing
    ~Opened() { talvo_source_close(source); }
};

void read_all(Opened& o, const std::string& path, uint8_t order) {
    const int64_t n = talvo_source_individuals(o.source), m = talvo_source_markers(o.source);
    for (int32_t table : {TALVO_TABLE_INDIVIDUALS, TALVO_TABLE_MARKERS}) {
        const talvo_column* columns = nullptr;
        int32_t count = 0;
        talvo_status status;
        READER_CHECK(talvo_source_table(o.source, table, &columns, &count, &status) == TALVO_OK, path);
        for (int32_t c = 0; c < count; ++c) {
            READER_CHECK(columns[c].length == (table == TALVO_TABLE_MARKERS ? m : n), path);
            if (columns[c].kind == TALVO_COLUMN_TEXT) o.text.push_back(text_cells(columns[c], path));
            else if (columns[c].kind == TALVO_COLUMN_INT64) o.positions.assign(columns[c].int64s, columns[c].int64s + m);
        }
    }
    if (n * m > 200000) return;
    o.codes.resize(static_cast<size_t>(n * m));
    talvo_status status;
    READER_CHECK(talvo_decode(o.source, nullptr, TALVO_COUNT_A1, TALVO_MARKER_MAJOR, -9, o.codes.data(), nullptr,
                              nullptr, nullptr, &status) == TALVO_OK,
                 status.message);
    if (m == 0) return;
    // Again in another order, each marker twice, the last first.
    std::vector<int64_t> markers;
    for (int64_t j = 0; j < m; ++j) {
        const int64_t k = (j * (2 * order + 1) + order) % m;
        markers.push_back(m - 1 - k);
        markers.push_back(k);
    }
    std::vector<int32_t> again(markers.size() * static_cast<size_t>(n));
    const talvo_selection selection = {nullptr, 0, markers.data(), static_cast<int64_t>(markers.size())};
    READER_CHECK(talvo_decode(o.source, &selection, TALVO_COUNT_A1, TALVO_MARKER_MAJOR, -9, again.data(), nullptr,
                              nullptr, nullptr, &status) == TALVO_OK,
                 status.message);
    for (size_t j = 0; j < markers.size(); ++j)
        READER_CHECK(std::memcmp(&again[j * static_cast<size_t>(n)], &o.codes[static_cast<size_t>(markers[j] * n)],
                                 static_cast<size_t>(n) * sizeof(int32_t)) == 0,
                     path + ": marker " + std::to_string(markers[j]) + " read out of order differs");
}

void open(Opened& o, const std::string& path, const talvo_vcf_options& options, uint8_t order) {
    talvo_status status;
    o.rc = talvo_open_vcf(path.c_str(), &options, nullptr, &o.source, &status);
    if (o.rc != TALVO_OK) {
        check_refusal(o.rc, status, "'" + path + "'", "talvo_open_vcf");
        READER_CHECK(o.source == nullptr, "a refused open handed out a source");
        return;
    }
    read_all(o, path, order);
}

}  // namespace
}  // namespace talvo_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo_fuzz;
    if (size > 1 << 16) return 0;
    Bytes in(data, size);
    const uint8_t how = in.byte(), order = in.byte();
    const std::string text = (how & 0x80 ? std::string(kHeader) : std::string()) + in.rest();
    talvo_vcf_options options;
    options.haploid = ((how >> 2) & 3) % 3;
    options.multiallelic = (how >> 4) & 1;
    options.without_gt = (how >> 5) & 1;
    options.missing_ids = (how >> 6) & 1;

    const std::string plain = scratch() + "/calls.vcf";
    write_file(plain, text);
    Opened a;
    open(a, plain, options, order);
    const int form = how & 3;
    if (form == 0) return 0;
    const std::string second = scratch() + (form == 3 ? "/calls.bcf" : "/calls.vcf.gz");
    const bool written = form == 1 ? write_bgzf(second, text) : form == 2 ? write_gzip(second, text) : write_bcf(plain, second);
    if (!written) return 0;
    Opened b;
    open(b, second, options, order);
    if (a.rc != TALVO_OK || b.rc != TALVO_OK) {
        // The same bytes compressed read the same way; only htslib's own
        // parser (BCF) may refuse or accept what the text reader does not.
        if (form != 3) READER_CHECK(a.rc == b.rc, "plain " + std::to_string(a.rc) + ", compressed " + std::to_string(b.rc));
        return 0;
    }
    READER_CHECK(a.positions == b.positions, "positions differ between the forms");
    READER_CHECK(a.codes == b.codes, "codes differ between the forms");
    if (form != 3) READER_CHECK(a.text == b.text, "tables differ between the forms");
    return 0;
}
