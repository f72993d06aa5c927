/*
 * Puts the VCF/BCF reader behind the Source interface. open() lets the reader scan the file, opens
 * the same paths again for the stamp, confirms that they are still the same files, and then copies
 * the reader's tables into columns. Later reads and checks go to the reader, whose failed statuses
 * are thrown as DataError.
 */
#include "sources/vcf/vcf_data_source.h"

#include <cstring>

#include "messages/data_error.h"
#include "messages/text.h"
#include "talvo_data.h"

namespace talvo {
namespace data {
namespace {

int32_t status_code(vcf::Kind kind) {
    switch (kind) {
        case vcf::Kind::ok: return TALVO_OK;
        case vcf::Kind::not_found: return TALVO_NOT_FOUND;
        case vcf::Kind::io: return TALVO_IO;
        case vcf::Kind::format: return TALVO_FORMAT;
        case vcf::Kind::value: return TALVO_VALUE;
        case vcf::Kind::index: return TALVO_INDEX;
        case vcf::Kind::memory: return TALVO_MEMORY;
        case vcf::Kind::interrupted: return TALVO_INTERRUPTED;
        case vcf::Kind::changed: return TALVO_CHANGED;
    }
    return TALVO_VALUE;
}

void throw_if_failed(const vcf::Status &s) {
    if (!s.ok()) throw DataError(status_code(s.kind), s.message);
}

bool poll_says_stop(void *context) { return static_cast<Poll *>(context)->stop_requested(); }

// A column of text cells from the reader's NUL-separated buffer.
ColumnStore text_column(const char *name, const vcf::TextColumn &cells, int64_t rows) {
    // Each cell ends at its NUL, so "rs1" advances the pointer by 4 bytes and an empty cell by 1.
    // The loop is bounded by rows alone, which must therefore equal the number of cells in the
    // buffer.
    ColumnStore c(name, TALVO_COLUMN_TEXT);
    c.reserve(rows);
    const char *at = cells.bytes.c_str();
    for (int64_t r = 0; r < rows; ++r) {
        const size_t n = std::strlen(at);
        c.add_text(std::string_view(at, n));
        at += n + 1;
    }
    return c;
}

}  // namespace

std::unique_ptr<VcfDataSource> VcfDataSource::open(const std::string &path,
                                                   const vcf::Options &options, Poll &poll) {
    std::unique_ptr<VcfDataSource> s(new VcfDataSource);
    throw_if_failed(vcf::VcfSource::open(path, options, poll_says_stop, &poll, &s->reader_));
    const vcf::VcfSource &r = *s->reader_;
    // The files as the stamp token names them; the same files the reader
    // read (else one was replaced while it was being opened).
    OpenFile file = OpenFile::open(path);
    // Device and inode reveal a different file under the same path. An edit in place keeps both,
    // and shows up in check_unchanged() through size or modification time.
    if (file.stamp().inode != r.stamp().inode || file.stamp().device != r.stamp().device)
        fail(TALVO_CHANGED, "'%s' was replaced while it was being opened; open it again", escaped(path).c_str());
    s->files_.add(r.is_bcf() ? "bcf" : "vcf", std::move(file));
    if (!r.index_path().empty()) {
        OpenFile index = OpenFile::open(r.index_path());
        if (index.stamp().inode != r.index_stamp().inode)
            fail(TALVO_CHANGED, "'%s' was replaced while it was being opened; open it again",
                 escaped(r.index_path()).c_str());
        s->files_.add("index", std::move(index));
    }

    const int64_t n = r.individuals(), m = r.markers();
    s->samples_.columns.push_back(text_column("id", r.sample_ids(), n));
    s->samples_.rows = n;
    s->samples_.finish();
    // The names matter: marker_map() finds "chromosome" and "position" by name, and ids() finds
    // "id".
    s->sites_.columns.push_back(text_column("chromosome", r.chromosomes(), m));
    s->sites_.columns.push_back(text_column("id", r.ids(), m));
    ColumnStore position("position", TALVO_COLUMN_INT64);
    position.reserve(m);
    for (int64_t p : r.positions()) position.add_int(p);
    s->sites_.columns.push_back(std::move(position));
    // ALT has to be A1 because the packed code 00 means two ALT copies; swapping the two columns
    // would reverse every count.
    s->sites_.columns.push_back(text_column("A1", r.alt_alleles(), m));
    s->sites_.columns.push_back(text_column("A2", r.ref_alleles(), m));
    s->sites_.rows = m;
    s->sites_.finish();
    // Stays after the last column, since the columns above are filled from the reader's own
    // tables.
    s->reader_->drop_tables();
    return s;
}

void VcfDataSource::read_packed(const int64_t *markers, int64_t count, uint8_t *out) const {
    // With no stop check the read cannot be interrupted. Concurrent calls take turns on the
    // reader's mutex, and a failure can leave earlier rows of out already written.
    throw_if_failed(reader_->read_packed(markers, count, out, nullptr, nullptr));
}

void VcfDataSource::check_unchanged(const char *expected_stamp) const {
    // The file set compares against the caller's stamp; the reader then compares path and open
    // descriptor with what it recorded at open.
    files_.check(expected_stamp);
    throw_if_failed(reader_->check_unchanged());
}

}  // namespace data
}  // namespace talvo
