// The C entry points of chromosome keys and regions (talvo_data.h).
#include <cstring>
#include <string>

#include "api/guarded.h"
#include "api/handles.h"
#include "messages/text.h"
#include "regions/chromosome_key.h"

using namespace talvo::data;

namespace {

// The new regions object, handed to the caller.
void hand_over(Regions regions, talvo_regions **out) {
    // The unique_ptr owns the handle until release(), so an exception in the steps between frees
    // it; *out is written last and never points to a half-built object.
    std::unique_ptr<talvo_regions> handle(new talvo_regions);
    handle->regions = std::move(regions);
    *out = handle.release();
}

// The reference points into the handle, so it is good only until talvo_regions_free. With no
// handle, fail() leaves by an exception that guarded() turns into a status, so callers need no
// check of their own.
const Regions &regions_of(const talvo_regions *handle) {
    if (handle == nullptr) fail(TALVO_VALUE, "no regions given (NULL)");
    return handle->regions;
}

// Run first in each entry point that makes regions: *regions becomes NULL before anything else can
// fail, so after an error the caller holds NULL and not an old pointer. Both arguments are the
// same pointer; place is only tested.
void need(void *place, talvo_regions **regions) {
    if (place == nullptr) fail(TALVO_VALUE, "no place for the regions given (NULL)");
    *regions = nullptr;
}

}  // namespace

extern "C" {

int talvo_chromosome_key(const char *label, char *key, size_t size, talvo_status *status) {
    return guarded(status, [&] {
        if (label == nullptr) fail(TALVO_VALUE, "no chromosome given (NULL)");
        if (first_invalid_utf8(label) != std::string::npos)
            fail(TALVO_VALUE, "the chromosome '%s' is not UTF-8 text", escaped(label).c_str());
        const std::string k = chromosome_key(label);
        // The extra byte is the terminating NUL: a key of 2 bytes needs a size of at least 3. A
        // NULL key takes the same way out, and its message tells the size to allocate.
        if (key == nullptr || k.size() + 1 > size)
            fail(TALVO_VALUE, "the chromosome key takes %zu bytes, more than the %zu given", k.size() + 1, size);
        std::memcpy(key, k.c_str(), k.size() + 1);
    });
}

int talvo_regions_from_columns(const talvo_source *source, const talvo_column *chromosome,
                               const talvo_column *start, const talvo_column *end, const talvo_column *name,
                               const char *table, const talvo_host *host, talvo_regions **regions,
                               talvo_status *status) {
    return guarded(status, [&] {
        need(regions, regions);
        const Source &s = source_of(source);
        Poll poll(host);
        // The columns become spans first, and resolve() then matches them to this source. An
        // exception in either leaves *regions at the NULL that need() stored.
        hand_over(resolve(s, spans_from_columns(chromosome, start, end, name, table, Dialect(host)), poll), regions);
    });
}

int talvo_regions_from_bed(const talvo_source *source, const char *path, const talvo_host *host,
                           talvo_regions **regions, talvo_status *status) {
    return guarded(status, [&] {
        need(regions, regions);
        const Source &s = source_of(source);
        if (path == nullptr || *path == '\0') fail(TALVO_VALUE, "no BED file given");
        Poll poll(host);
        // One Poll serves both the reading of the file and the matching to the source.
        hand_over(resolve(s, spans_from_bed(path, poll), poll), regions);
    });
}

int talvo_regions_windows(const talvo_source *source, double window, double step, int32_t unit,
                          const talvo_host *host, talvo_regions **regions, talvo_status *status) {
    return guarded(status, [&] {
        need(regions, regions);
        const Source &s = source_of(source);
        Poll poll(host);
        hand_over(windows(s, window, step, unit, Dialect(host), poll), regions);
    });
}

// Deleting NULL does nothing, so a caller may pass on the NULL left by a failed call.
void talvo_regions_free(talvo_regions *regions) { delete regions; }

// There is no status here: a NULL handle gives 0, just as an object without regions does.
int64_t talvo_regions_count(const talvo_regions *regions) { return regions ? regions->regions.count() : 0; }

int talvo_regions_table(const talvo_regions *regions, const talvo_column **columns, int32_t *count,
                        talvo_status *status) {
    return guarded(status, [&] {
        const Table &t = regions_of(regions).table();
        // Both places are tested before either is written. The columns are lent from the table's
        // views, not allocated for the caller, so they must not be freed or used after the regions
        // are.
        if (columns == nullptr || count == nullptr) fail(TALVO_VALUE, "no place for the columns given (NULL)");
        *columns = t.views().data();
        *count = static_cast<int32_t>(t.views().size());
    });
}

int talvo_regions_markers(const talvo_regions *regions, const int64_t **indices, const int64_t **offsets,
                          talvo_status *status) {
    return guarded(status, [&] {
        const Regions &r = regions_of(regions);
        if (indices == nullptr || offsets == nullptr) fail(TALVO_VALUE, "no place for the markers given (NULL)");
        *indices = r.indices().data();
        *offsets = r.offsets().data();
    });
}

}  // extern "C"
