// A PLINK 1 fileset as a source: prefix.fam and prefix.bim read and checked
// line by line into tables when it is opened, prefix.bed checked (header,
// size) and held open, its marker rows read with pread.
#pragma once
#include <memory>
#include <string>

#include "sources/file_set.h"
#include "sources/source.h"
#include "system/poll.h"

namespace talvo {
namespace data {

class PlinkSource final : public Source {
public:
    // Throws DataError (NOT_FOUND, IO, FORMAT, INTERRUPTED) as
    // talvo_open_plink describes.
    static std::unique_ptr<PlinkSource> open(const std::string &prefix, Poll &poll);

    const char *format() const override { return "plink"; }
    const std::string &path() const override { return prefix_; }
    void read_packed(const int64_t *markers, int64_t count, uint8_t *out) const override;
    void check_unchanged(const char *expected_stamp) const override { files_.check(expected_stamp); }
    std::string stamp() const override { return files_.stamp(); }
    const Table &individuals_table() const override { return fam_; }
    const Table &markers_table() const override { return bim_; }

private:
    PlinkSource() = default;
    const OpenFile &bed() const { return files_.file(2); }
    void check_bed() const;

    std::string prefix_;
    FileSet files_;  // fam, bim, bed
    Table fam_, bim_;
};

// The fileset prefix a path stands for: a name ending in .bed, .bim or .fam
// that names an existing file stands for its fileset.
std::string fileset_prefix(const std::string &path);

}  // namespace data
}  // namespace talvo
