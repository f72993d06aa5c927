// BED files from fuzzed bytes through talvo_regions_from_bed, plain or
// compressed (gzip, bzip2, xz; in one stream or two concatenated), or the
// bytes written as they are (so that damaged streams are read too). A
// reference reading written here from the rules of talvo_data.h decides the
// outcome of text it can read: the regions (chromosome, bounds, name,
// markers found by brute force, why a region is empty) or the line refused,
// named in a message that names the file.
//
// Input: 2 bytes of settings, then the BED text.
//   byte 0  bits 0-1: plain, gzip, bzip2, xz; bit 2: two streams, cut at
//           byte 1's share of the text; bit 3: the text written as it is
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "marker_set.h"
#include "reader_checks.h"

namespace talvo_fuzz {
namespace {

std::string gzip(const std::string& text) {
    std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string bzip2(const std::string& text) {
    unsigned size = static_cast<unsigned>(text.size() + text.size() / 100 + 700);
    std::string out(size, '\0');
    if (BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()), 1,
                                 0, 0) != BZ_OK)
        fault("bzip2", "cannot compress");
    out.resize(size);
    return out;
}

std::string xz(const std::string& text) {
    std::string out(lzma_stream_buffer_bound(text.size()), '\0');
    size_t used = 0;
    if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                text.size(), reinterpret_cast<uint8_t*>(&out[0]), &used, out.size()) != LZMA_OK)
        fault("xz", "cannot compress");
    out.resize(used);
    return out;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Reading {
    bool ok = true;
    long long bad_line = 0;  // 0 with !ok: no regions at all
    std::vector<ExpectedRegion> regions;
};

// The BED format as talvo_data.h states it.
Reading read_bed(const std::string& text) {
    Reading r;
    long long number = 0;
    auto refuse = [&](long long line) {
        r.ok = false;
        r.bad_line = line;
        return r;
    };
    for (const std::string& line : lines_of(text)) {
        ++number;
        size_t k = 0;
        while (k < line.size() && space(line[k])) ++k;
        const std::string rest = line.substr(k);
        if (rest.empty() || rest[0] == '#') continue;
        bool skipped = false;
        for (const std::string w : {"track", "browser"})
            skipped = skipped || (rest.compare(0, w.size(), w) == 0 && (rest.size() == w.size() || !word(rest[w.size()])));
        if (skipped) continue;
        for (char c : line) {
            const unsigned char u = static_cast<unsigned char>(c);
            if ((u < 0x20 && !space(c)) || u == 0x7f) return refuse(number);
        }
        if (!valid_utf8(line)) return refuse(number);
        std::vector<std::string> f;
        if (line.find('\t') != std::string::npos) {
            size_t from = 0;
            for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
                f.push_back(line.substr(from, tab - from));
            f.push_back(line.substr(from));
            while (f.size() > 3 && f.back().empty()) f.pop_back();
        } else {
            std::string field;
            for (char c : line) {
                if (space(c)) {
                    if (!field.empty()) f.push_back(field);
                    field.clear();
                } else {
                    field += c;
                }
            }
            if (!field.empty()) f.push_back(field);
        }
        int64_t start = 0, stop = 0;
        if (f.size() < 3 || f[0].empty() || !reference_plain_integer(f[1], false, &start) ||
            !reference_plain_integer(f[2], false, &stop) || stop <= start)
            return refuse(number);
        const std::string given_end = stop == INT64_MAX ? f[2] : std::to_string(stop);
        const std::string name = f.size() > 3 && !f[3].empty() && f[3] != "." ? f[3]
                                 : f[0] + ":" + std::to_string(start + 1) + "-" + given_end;
        r.regions.push_back(expected_region(f[0], start + 1, stop, name));
    }
    if (r.regions.empty()) return refuse(0);
    return r;
}

}  // namespace
}  // namespace talvo_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo_fuzz;
    if (size > 1 << 16) return 0;
    Bytes in(data, size);
    const uint8_t how = in.byte(), cut = in.byte();
    const std::string text = in.rest();
    const bool as_given = how & 8;
    std::string file = text;
    if (!as_given && (how & 3) != 0) {
        auto pack = [&](const std::string& part) {
            return (how & 3) == 1 ? gzip(part) : (how & 3) == 2 ? bzip2(part) : xz(part);
        };
        const size_t at = (how & 4) ? text.size() * cut / 255 : text.size();
        file = pack(text.substr(0, at));
        if (how & 4) file += pack(text.substr(at));
    }
    const std::string path = scratch() + "/regions.bed";
    write_file(path, file);
    talvo_regions* regions = nullptr;
    talvo_status status;
    const int rc = talvo_regions_from_bed(MarkerSet::get().source, path.c_str(), nullptr, &regions, &status);
    if (rc != TALVO_OK) {
        check_refusal(rc, status, path, "talvo_regions_from_bed");
        READER_CHECK(regions == nullptr, "a refusal handed out regions");
    }
    // Bytes written as they are that open like a compressed stream are only
    // held to the properties; any other text is held to the reference's
    // reading of it.
    const bool magic = file.compare(0, 2, "\x1f\x8b") == 0 || file.compare(0, 3, "BZh") == 0 ||
                       file.compare(0, 6, std::string("\xfd" "7zXZ\0", 6)) == 0;
    if (file == text && magic) {
        talvo_regions_free(regions);
        return 0;
    }
    const Reading want = read_bed(text);
    if (!want.ok) {
        READER_CHECK(rc == TALVO_FORMAT, std::string("refused as ") + std::to_string(rc) + ": " + status.message);
        check_refusal(rc, status, want.bad_line ? path + ", line " + std::to_string(want.bad_line) + ":" : path,
                      "talvo_regions_from_bed");
        return 0;
    }
    READER_CHECK(rc == TALVO_OK, std::string("a BED file the reference reads was refused: ") + status.message);
    check_regions(regions, want.regions, "BED");
    talvo_regions_free(regions);
    return 0;
}
