/*
 * Opens a PLINK 1 fileset as a source and reads packed marker rows from it. Opening turns the
 * given path into a prefix, opens the three files, reads the .fam and .bim into tables, and only
 * then checks the .bed, whose expected size follows from the row counts of those tables. The open
 * files move into files_, where the .bed must stay third because later reads find it by position.
 * Marker rows are fetched on request and passed on still packed. Failures are thrown as DataError,
 * so a source that is returned has passed all the opening checks.
 */
#include "sources/plink/plink_source.h"

#include <sys/stat.h>

#include "messages/data_error.h"
#include "messages/text.h"
#include "tables/text_table.h"
#include "talvo_data.h"

namespace talvo {
namespace data {
namespace {

// The columns in the order they stand on a .fam line. Sex and phenotype have kinds of their own;
// the identifiers are plain text even where they look like numbers.
const TableFormat kFam = {".fam", "family, id, father, mother, sex, phenotype",
                          {{"family", FieldKind::text},
                           {"id", FieldKind::text},
                           {"father", FieldKind::text},
                           {"mother", FieldKind::text},
                           {"sex", FieldKind::sex},
                           {"phenotype", FieldKind::phenotype}}};
// The columns in .bim order. The chromosome is text, so names such as X are accepted as well as
// numbers.
const TableFormat kBim = {".bim", "chromosome, id, cM, position, A1, A2",
                          {{"chromosome", FieldKind::text},
                           {"id", FieldKind::text},
                           {"cM", FieldKind::number},
                           {"position", FieldKind::position},
                           {"A1", FieldKind::text},
                           {"A2", FieldKind::text}}};

bool ends_with(const std::string &s, const char *tail) {
    const size_t n = std::char_traits<char>::length(tail);
    // The length is compared first because s.size() - n is unsigned and would wrap for a string
    // shorter than the tail.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool is_folder(const std::string &path) {
    struct stat info;
    // stat follows symbolic links, so a link to a folder counts as one. A path that cannot be
    // examined counts as no folder.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The file prefix + extension, or, where it does not exist and the prefix
// is a folder, a message that says what a prefix is.
OpenFile open_member(const std::string &prefix, const char *extension) {
    const std::string path = prefix + extension;
    try {
        return OpenFile::open(path);
    } catch (const DataError &error) {
        // Only a missing file is explained this way. Given "data/", the path tried is "data/.fam",
        // and the message then suggests data/NAME. Other errors, such as a refused permission, are
        // passed on unchanged below.
        if (error.code() == TALVO_NOT_FOUND && (ends_with(prefix, "/") || is_folder(prefix))) {
            // Trailing slashes are dropped so that the examples show one separator. The root keeps
            // its slash and gets no second one, giving /NAME.
            std::string folder = prefix;
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            const std::string shown = escaped(folder), sep = folder == "/" ? "" : "/";
            fail(TALVO_NOT_FOUND,
                 "%s is a folder, not a fileset prefix: give the path of the fileset's files "
                 "without their extension (%s%sNAME for %s%sNAME.bed, .bim and .fam)",
                 shown.c_str(), shown.c_str(), sep.c_str(), shown.c_str(), sep.c_str());
        }
        throw;
    }
}

}  // namespace

std::string fileset_prefix(const std::string &path) {
    for (const char *extension : {".bed", ".bim", ".fam"}) {
        // The extension alone does not decide: a fileset may have the prefix "study.bed", with
        // files such as "study.bed.bed". The ending is cut off only if the path itself names
        // something that exists and is not a folder.
        if (!ends_with(path, extension)) continue;
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            return path.substr(0, path.size() - 4);
    }
    return path;
}

std::unique_ptr<PlinkSource> PlinkSource::open(const std::string &given, Poll &poll) {
    // The constructor is private, which std::make_unique could not call.
    std::unique_ptr<PlinkSource> source(new PlinkSource());
    source->prefix_ = fileset_prefix(given);
    // All three opened (and refused unless regular files) before any is read.
    OpenFile fam = open_member(source->prefix_, ".fam");
    OpenFile bim = open_member(source->prefix_, ".bim");
    OpenFile bed = open_member(source->prefix_, ".bed");
    source->fam_ = read_text_table(fam, kFam, poll);
    source->bim_ = read_text_table(bim, kBim, poll);
    // The order fam, bim, bed is fixed: bed() takes the file at position 2. The files are moved
    // only after the tables have been read from them.
    source->files_.add("fam", std::move(fam));
    source->files_.add("bim", std::move(bim));
    source->files_.add("bed", std::move(bed));
    // Comes last because it needs the .bed in files_ and the row counts of both tables. If it
    // throws, the unique_ptr releases the source and its open files.
    source->check_bed();
    return source;
}

// The magic bytes 6c 1b, the mode byte 01 (SNP-major), and the size that the
// tables' individuals and markers take.
void PlinkSource::check_bed() const {
    const OpenFile &file = bed();
    const std::string path = escaped(file.path());
    const int64_t have = file.size(), n = individuals(), m = markers();
    unsigned char head[3] = {0, 0, 0};
    // Reads at most what the file has, so that a file shorter than the header is described by the
    // messages below.
    const int64_t head_bytes = have < 3 ? have : 3;
    file.read_exactly(head, head_bytes, 0);
    // Bytes that were not read are not compared. An empty file therefore skips this and is
    // reported as truncated with 0 bytes.
    if ((head_bytes >= 1 && head[0] != 0x6c) || (head_bytes >= 2 && head[1] != 0x1b)) {
        if (head_bytes == 1)
            fail(TALVO_FORMAT, "%s is not a PLINK 1 .bed file: it is the one byte %02x, not 6c 1b 01",
                 path.c_str(), head[0]);
        fail(TALVO_FORMAT, "%s is not a PLINK 1 .bed file: it starts with the bytes %02x %02x, not 6c 1b",
             path.c_str(), head[0], head[1]);
    }
    if (have < 3)
        fail(TALVO_FORMAT,
             "%s is truncated: %lld byte%s, fewer than the 3 header bytes (6c 1b 01) of a PLINK 1 "
             ".bed file",
             path.c_str(), static_cast<long long>(have), have == 1 ? "" : "s");
    if (head[2] == 0x00)
        fail(TALVO_FORMAT,
             "%s is individual-major (mode byte 00); only SNP-major .bed files (mode byte 01, as "
             "PLINK 1.9 writes them) can be read: convert it with plink --bfile %s --make-bed --out NEW",
             path.c_str(), escaped(prefix_).c_str());
    if (head[2] != 0x01)
        fail(TALVO_FORMAT, "%s has the mode byte %02x where a PLINK 1 .bed file has 01 (SNP-major)",
             path.c_str(), head[2]);
    // The .bed does not record its counts, so its exact size is the one test of whether the tables
    // fit it. With rows of 2 bytes and 3 markers it must have 3 + 3 x 2 = 9 bytes.
    const int64_t bpm = row_bytes(), want = 3 + m * bpm;
    if (have != want)
        fail(TALVO_FORMAT,
             "%s has %lld bytes, but %lld individuals (.fam) and %lld markers (.bim) need 3 + %lld x "
             "%lld = %lld: %s",
             path.c_str(), static_cast<long long>(have), static_cast<long long>(n),
             static_cast<long long>(m), static_cast<long long>(m), static_cast<long long>(bpm),
             static_cast<long long>(want),
             have < want ? "the .bed is truncated, or the .fam or .bim has lines that do not belong to it"
                         : "the .fam or .bim does not match it (lines missing?), or the .bed has extra bytes");
}

// One pread per run of consecutive markers.
void PlinkSource::read_packed(const int64_t *selected, int64_t count, uint8_t *out) const {
    const int64_t bpm = row_bytes(), m = markers();
    for (int64_t j = 0; j < count;) {
        // Checks the first marker of each run. The loop below ends a run before an index that
        // reaches m, so that index starts the next run and is refused here. With 10 markers, {8,
        // 9, 10} reads rows 8 and 9 into out and then fails on 10.
        if (selected[j] < 0 || selected[j] >= m)
            fail(TALVO_INDEX, "marker index %lld (0-based) is out of range: there are %lld",
                 static_cast<long long>(selected[j]), static_cast<long long>(m));
        int64_t run = 1;
        while (j + run < count && selected[j + run] == selected[j] + run && selected[j + run] < m) ++run;
        // Rows go to out in the order of selected, not of the file; the 3 skips the header.
        bed().read_exactly(out + j * bpm, run * bpm, 3 + selected[j] * bpm);
        j += run;
    }
}

}  // namespace data
}  // namespace talvo
