// The one interface every reader of genotypes implements. Whatever the
// file format, a source gives its genotypes as PLINK .bed marker rows: for
// each marker asked for, (individuals() + 3) / 4 bytes holding all its
// individuals in the source's order, four to a byte, lowest bits first,
// 00 = two copies of allele 1, 01 = missing, 10 = one copy, 11 = none. (A
// VCF source gives ALT as allele 1.) Everything above the sources (decoding,
// missing-call counts, kernels) works on those rows alone.
//
// A source is read by many threads at once: every const member is safe to
// call concurrently. Failures are thrown as DataError (messages/data_error.h).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "regions/marker_map.h"
#include "tables/columns.h"
#include "tables/id_index.h"

namespace talvo {
namespace data {

class Source {
public:
    virtual ~Source();

    virtual const char *format() const = 0;       // "plink"
    virtual const std::string &path() const = 0;  // as opened (a PLINK prefix)
    int64_t individuals() const { return individuals_table().rows; }
    int64_t markers() const { return markers_table().rows; }
    int64_t row_bytes() const { return (individuals() + 3) / 4; }

    // Packed rows of markers[0..count) (any order, repeats allowed) into out,
    // row j at out + j * row_bytes(). Reads only those markers.
    virtual void read_packed(const int64_t *markers, int64_t count, uint8_t *out) const = 0;

    // CHANGED, naming the file, when a file of the source was changed or
    // replaced since it was opened; with a stamp, also when the files opened
    // are not those of that stamp.
    virtual void check_unchanged(const char *expected_stamp) const = 0;
    virtual std::string stamp() const = 0;

    // Individuals (id, ...) and markers (chromosome, id, position, A1, A2, ...).
    virtual const Table &individuals_table() const = 0;
    virtual const Table &markers_table() const = 0;
    const Table &table(int32_t which) const;  // TALVO_TABLE_*

    // Built on first use, then shared by every thread.
    const IdIndex &ids(int32_t which) const;
    const MarkerMap &marker_map() const;

    // The markers' labels for messages: "12 'rs5'" style, position in the dialect.
    std::string marker_words(int64_t marker, bool r_dialect) const;

private:
    mutable std::once_flag ids_once_[2], map_once_;
    mutable std::unique_ptr<IdIndex> ids_[2];
    mutable std::unique_ptr<MarkerMap> map_;
};

}  // namespace data
}  // namespace talvo
