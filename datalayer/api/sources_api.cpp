// The C entry points of sources: opening, tables, stamps, ids, selection,
// decoding (talvo_data.h).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/guarded.h"
#include "api/handles.h"
#include "decode/decode.h"
#include "messages/dialect.h"
#include "messages/text.h"
#include "sources/plink/plink_source.h"
#include "tables/column_input.h"

namespace talvo {
namespace data {

// A handle without a source inside is refused like a NULL one, so callers can use the reference
// unchecked, for as long as the handle stays open.
const Source &source_of(const talvo_source *handle) {
    if (handle == nullptr || !handle->source) fail(TALVO_VALUE, "no source given (NULL)");
    return *handle->source;
}

namespace {

// Any number other than TALVO_TABLE_MARKERS reads as individuals in these two, so they cannot tell
// a wrong table number; the entry points call source.table(table) before any of these words are
// needed.
const char *table_words(int32_t table) { return table == TALVO_TABLE_MARKERS ? "markers" : "individuals"; }
const char *row_word(int32_t table) { return table == TALVO_TABLE_MARKERS ? "marker" : "individual"; }

std::string quoted_ids(const std::vector<std::string_view> &ids) {
    std::vector<std::string> shown;
    for (auto id : ids) shown.push_back("'" + escaped(id) + "'");
    return listing(shown, 5);
}

// Looks up each id and writes its row to indices. Unknown and repeated ids are gathered over the
// whole column, so that one message can cover them all; a missing id ends the call at once. After
// a failure indices may be partly filled or hold the index's special values, and must not be used.
void find_ids(const Source &source, int32_t table, const ColumnInput &ids, int64_t *indices,
              const Dialect &dialect) {
    const IdIndex &index = source.ids(table);
    std::vector<std::string_view> unknown, repeated;
    for (int64_t r = 0; r < ids.length(); ++r) {
        if (ids.missing(r))
            fail(TALVO_VALUE, "%s names a missing id (%s %lld)", dialect.argument(table_words(table)).c_str(),
                 dialect.r() ? "element" : "item", static_cast<long long>(dialect.position(r)));
        const std::string_view id = ids.text_at(r);
        const int64_t row = index.find(id);
        // For these two outcomes find() gives a special value in place of a row. The lists keep
        // views of the text, not copies, so ids must outlive them.
        if (row == IdIndex::kUnknown) unknown.push_back(id);
        if (row == IdIndex::kRepeated) repeated.push_back(id);
        indices[r] = row;
    }
    const std::string what = dialect.argument(table_words(table));
    // Repeated ids are reported before unknown ones: a choice with one of each fails with
    // TALVO_VALUE and names only the repeated id. The format is compared through std::string
    // because comparing two C strings with == would compare their addresses.
    if (!repeated.empty())
        fail(TALVO_VALUE, "%s names %s whose id the %s has more than once: %s; choose them by index instead",
             what.c_str(), table_words(table), source.format() == std::string("plink") ? "fileset" : "source",
             quoted_ids(repeated).c_str());
    if (!unknown.empty())
        fail(TALVO_KEY, "%s names %s not in the %s: %s", what.c_str(),
             count(static_cast<int64_t>(unknown.size()), row_word(table)).c_str(),
             source.format() == std::string("plink") ? "fileset" : "source", quoted_ids(unknown).c_str());
}

std::string number_words(double v) {
    char buf[64];
    // 17 significant digits tell any two doubles apart, so an index just off a whole number is not
    // shown as if it were whole; 2.5 still prints as 2.5.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Turns a choice by mask, id or index into 0-based rows in indices. Order and duplicates in a
// choice by id or index are kept, while a mask gives ascending rows. *written is set only on
// success.
void select_rows(const Source &source, int32_t table, const talvo_column *choice, int32_t as_mask,
                 int64_t *indices, int64_t *written, const Dialect &dialect) {
    const int64_t rows = source.table(table).rows;
    const std::string what = dialect.argument(table_words(table));
    // A mask is accepted as int64 only; without as_mask the kind of the column decides between ids
    // (text) and indices (int64 or double).
    const ColumnInput in(choice, what.c_str(),
                         as_mask ? ColumnInput::kInt64
                                 : ColumnInput::kInt64 | ColumnInput::kDouble | ColumnInput::kText);
    // A pass of its own, so that a missing value is refused before anything is written to indices.
    for (int64_t r = 0; r < in.length(); ++r)
        if (in.missing(r))
            fail(TALVO_VALUE, "%s holds a missing value (NA) at %lld (%s); choose %s by index, id or mask",
                 what.c_str(), static_cast<long long>(dialect.position(r)), dialect.base(), table_words(table));
    // An empty choice writes nothing, so it may come without room for indices.
    if (indices == nullptr && in.length() > 0) fail(TALVO_VALUE, "no room given for the indices");
    if (as_mask) {
        if (in.length() != rows)
            fail(TALVO_VALUE, "%s as %s needs one value for each of the %s; got %lld", what.c_str(),
                 dialect.r() ? "TRUE/FALSE" : "True/False", count(rows, row_word(table)).c_str(),
                 static_cast<long long>(in.length()));
        int64_t k = 0;
        // Any value but 0 chooses the row: with 4 rows, the mask 1, 0, 0, 1 gives the indices 0
        // and 3 and a count of 2. The caller's room must hold as many indices as there are nonzero
        // values, at most one for each row.
        for (int64_t r = 0; r < rows; ++r)
            if (in.int64_at(r) != 0) indices[k++] = r;
        *written = k;
        return;
    }
    if (in.kind() == TALVO_COLUMN_TEXT) {
        find_ids(source, table, in, indices, dialect);
        *written = in.length();
        return;
    }
    std::vector<std::string> outside;
    int64_t bad = 0;
    for (int64_t r = 0; r < in.length(); ++r) {
        int64_t index;
        if (in.kind() == TALVO_COLUMN_DOUBLE) {
            const double v = in.double_at(r);
            // Infinities and NaN are refused here too, so the cast below sees only whole numbers.
            // Indices are 0-based at this point, hence the 1 added for R: an index held as 1.5 is
            // shown as 2.5.
            if (!std::isfinite(v) || std::trunc(v) != v)
                fail(TALVO_VALUE, "%s has an index that is not a whole number: %s", what.c_str(),
                     number_words(dialect.r() ? v + 1 : v).c_str());
            // Casting a double beyond the int64 range is undefined, and 9.2e18 lies just below
            // 2^63. Larger values are replaced by one that fails the range test below: 1e19
            // becomes rows, -1e19 becomes -1.
            index = std::fabs(v) < 9.2e18 ? static_cast<int64_t>(v) : (v < 0 ? -1 : rows);
        } else {
            index = in.int64_at(r);
        }
        // Negative indices do not count from the end; they are outside like those past the last
        // row. The loop goes on so that bad counts them all, while at most six are kept for the
        // message, whatever the length of the choice.
        if (index < 0 || index >= rows) {
            ++bad;
            if (outside.size() < 6) outside.push_back(dialect.position_text(index));
        }
        indices[r] = index;
    }
    // Raised only after the whole loop, when indices already holds the bad values as well. With no
    // rows at all there is no first position to name, so the range starts with "none".
    if (bad)
        fail(TALVO_INDEX, "%s has %s outside %s to %lld (%s): %s", what.c_str(),
             count(bad, "index", "indices").c_str(), rows ? dialect.position_text(0).c_str() : "none",
             static_cast<long long>(dialect.position(rows - 1)), dialect.base(), listing(outside, 5).c_str());
    *written = in.length();
}

}  // namespace
}  // namespace data
}  // namespace talvo

using namespace talvo::data;

extern "C" {

int talvo_open_plink(const char *prefix, const talvo_host *host, talvo_source **source, talvo_status *status) {
    return guarded(status, [&] {
        if (source == nullptr) fail(TALVO_VALUE, "no place for the source given (NULL)");
        *source = nullptr;
        if (prefix == nullptr || *prefix == '\0')
            fail(TALVO_VALUE, "no fileset prefix given: it is the path of the fileset's files without "
                              "their extension, such as data/study for data/study.bed, .bim and .fam");
        Poll poll(host);
        // The handle exists before the fileset is opened; if open() throws, the unique_ptr frees
        // it and *source stays NULL.
        std::unique_ptr<talvo_source> handle(new talvo_source);
        handle->source = PlinkSource::open(prefix, poll);
        *source = handle.release();
    });
}

// Also destroys the Source that the handle owns, so names, tables and paths obtained from it must
// no longer be used. NULL is allowed.
void talvo_source_close(talvo_source *source) { delete source; }

// These four have no status to report through: a NULL or empty handle gives 0 or an empty string,
// never a NULL string.
int64_t talvo_source_individuals(const talvo_source *s) { return s && s->source ? s->source->individuals() : 0; }
int64_t talvo_source_markers(const talvo_source *s) { return s && s->source ? s->source->markers() : 0; }
const char *talvo_source_format(const talvo_source *s) { return s && s->source ? s->source->format() : ""; }
const char *talvo_source_path(const talvo_source *s) { return s && s->source ? s->source->path().c_str() : ""; }

int talvo_source_table(const talvo_source *source, int32_t table, const talvo_column **columns,
                       int32_t *count, talvo_status *status) {
    return guarded(status, [&] {
        const Table &t = source_of(source).table(table);
        if (columns == nullptr || count == nullptr) fail(TALVO_VALUE, "no place for the columns given (NULL)");
        *columns = t.views().data();
        *count = static_cast<int32_t>(t.views().size());
    });
}

int talvo_source_stamp(const talvo_source *source, char *stamp, size_t size, talvo_status *status) {
    return guarded(status, [&] {
        const std::string token = source_of(source).stamp();
        // The size includes the terminating NUL: a stamp of 40 bytes needs 41. A NULL stamp fails
        // with the same message, which tells the size needed.
        if (stamp == nullptr || token.size() + 1 > size)
            fail(TALVO_VALUE, "the stamp takes %zu bytes, more than the %zu given", token.size() + 1, size);
        std::memcpy(stamp, token.c_str(), token.size() + 1);
    });
}

int talvo_source_check(const talvo_source *source, const char *expected, talvo_status *status) {
    // A NULL expected makes the same check that decoding and counting run before and after their
    // reading.
    return guarded(status, [&] { source_of(source).check_unchanged(expected); });
}

int talvo_find_ids(const talvo_source *source, int32_t table, const talvo_column *ids, int64_t *indices,
                   const talvo_host *host, talvo_status *status) {
    return guarded(status, [&] {
        const Source &s = source_of(source);
        // The result is not used; the call comes first so that a table the source refuses is
        // reported before the ids are looked at.
        s.table(table);
        const Dialect dialect(host);
        const ColumnInput in(ids, "ids", ColumnInput::kText);
        if (indices == nullptr && in.length() > 0) fail(TALVO_VALUE, "no room given for the indices");
        find_ids(s, table, in, indices, dialect);
    });
}

int talvo_select(const talvo_source *source, int32_t table, const talvo_column *choice, int32_t as_mask,
                 int64_t *indices, int64_t *count, const talvo_host *host, talvo_status *status) {
    return guarded(status, [&] {
        const Source &s = source_of(source);
        s.table(table);
        // The count is zeroed before the choice is read, so after a failed selection it is 0
        // whatever indices holds.
        if (count == nullptr) fail(TALVO_VALUE, "no place for the count given (NULL)");
        *count = 0;
        select_rows(s, table, choice, as_mask, indices, count, Dialect(host));
    });
}

int talvo_decode(talvo_source *source, const talvo_selection *selection, int32_t count, int32_t layout,
                 int32_t missing_code, int32_t *codes, uint8_t *mask, uint8_t *counted_allele2,
                 const talvo_host *host, talvo_status *status) {
    return guarded(status, [&] {
        const Source &s = source_of(source);
        if (count != TALVO_COUNT_A1 && count != TALVO_COUNT_MINOR)
            fail(TALVO_VALUE, "unknown allele count %d: TALVO_COUNT_A1 (0) or TALVO_COUNT_MINOR (1)", count);
        if (layout != TALVO_INDIVIDUAL_MAJOR && layout != TALVO_MARKER_MAJOR)
            fail(TALVO_VALUE, "unknown layout %d: TALVO_INDIVIDUAL_MAJOR (0) or TALVO_MARKER_MAJOR (1)", layout);
        const Selection sel(s, selection, Dialect(host));
        // Only codes is tested, and only when there is something to decode; an empty selection may
        // come without room.
        if (sel.n > 0 && sel.m > 0 && codes == nullptr)
            fail(TALVO_VALUE, "no room given for %lld x %lld codes", static_cast<long long>(sel.n),
                 static_cast<long long>(sel.m));
        // Checked before reading as well as after, so that a source changed since it was opened is
        // refused before any decoding is done.
        s.check_unchanged(nullptr);
        Poll poll(host);
        // The target only points at the caller's arrays and owns none of them. They are filled
        // before the last check, so when that one fails their contents must be thrown away.
        DecodeTarget target;
        target.count = count;
        target.layout = layout;
        target.missing_code = missing_code;
        target.codes = codes;
        target.mask = mask;
        target.counted_allele2 = counted_allele2;
        decode(s, sel, target, poll);
        // A file rewritten in place while it was read gave some of the rows
        // from its new bytes: refused rather than handed out mixed.
        s.check_unchanged(nullptr);
    });
}

int talvo_count_missing(talvo_source *source, const talvo_selection *selection, int64_t *per_marker,
                        int64_t *per_individual, const talvo_host *host, talvo_status *status) {
    return guarded(status, [&] {
        const Source &s = source_of(source);
        const Selection sel(s, selection, Dialect(host));
        s.check_unchanged(nullptr);
        Poll poll(host);
        // The counts go straight into the caller's arrays; if the check that follows fails, they
        // have been written but must not be used.
        count_missing(s, sel, per_marker, per_individual, poll);
        s.check_unchanged(nullptr);  // as after decoding
    });
}

}  // extern "C"
