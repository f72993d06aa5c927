// A VCF or BCF file as one of the data layer's sources: the reader of
// vcf_source.h behind the Source interface, its files (the VCF/BCF and the
// index beside it) held open and stamped as a FileSet, its tables as the
// layer's columns.
#pragma once
#include <memory>
#include <string>

#include "sources/file_set.h"
#include "sources/source.h"
#include "sources/vcf/vcf_source.h"
#include "system/poll.h"

namespace talvo {
namespace data {

class VcfDataSource final : public Source {
public:
    // Throws DataError as talvo_open_vcf describes.
    static std::unique_ptr<VcfDataSource> open(const std::string &path,
                                               const vcf::Options &options, Poll &poll);

    const char *format() const override { return reader_->is_bcf() ? "bcf" : "vcf"; }
    const std::string &path() const override { return reader_->path(); }
    void read_packed(const int64_t *markers, int64_t count, uint8_t *out) const override;
    void check_unchanged(const char *expected_stamp) const override;
    std::string stamp() const override { return files_.stamp(); }
    const Table &individuals_table() const override { return samples_; }
    const Table &markers_table() const override { return sites_; }

    int64_t skipped_records() const { return reader_->skipped_multiallelic(); }

private:
    VcfDataSource() = default;
    std::unique_ptr<vcf::VcfSource> reader_;
    FileSet files_;  // the VCF/BCF, and its index when there is one
    Table samples_, sites_;
};

}  // namespace data
}  // namespace talvo
