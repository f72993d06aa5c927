// The C entry points of VCF and BCF sources (talvo_data.h).
#include <string>

#include "api/guarded.h"
#include "api/handles.h"
#include "messages/dialect.h"
#include "sources/vcf/vcf_data_source.h"
#include "system/poll.h"
#include "talvo_data.h"

using namespace talvo::data;

namespace {

// The reader's options from the C struct; VALUE for a value no enum names.
talvo::vcf::Options vcf_options(const talvo_vcf_options *given, const talvo_host *host) {
    talvo::vcf::Options o;
    // Set before the early return, so the dialect follows the host even when no options are given
    // and the rest keeps its defaults.
    o.r_dialect = Dialect(host).r();
    if (given == nullptr) return o;
    // Takes each enum to run from 0 to last without gaps. A value added at the end of one of them
    // is refused until the bound passed below is moved to it.
    auto check = [](int32_t value, int32_t last, const char *what) {
        if (value < 0 || value > last)
            fail(TALVO_VALUE, "talvo_vcf_options.%s is %d: it takes 0 to %d", what,
                 static_cast<int>(value), static_cast<int>(last));
    };
    check(given->haploid, TALVO_HAPLOID_ERROR, "haploid");
    check(given->multiallelic, TALVO_MULTIALLELIC_SKIP, "multiallelic");
    check(given->without_gt, TALVO_WITHOUT_GT_ERROR, "without_gt");
    check(given->missing_ids, TALVO_MISSING_IDS_KEPT, "missing_ids");
    // The casts rely on the C constants and the reader's enums having the same numbers, so both
    // must change together. They come after the checks, so no number outside the ranges reaches
    // the reader.
    o.haploid = static_cast<talvo::vcf::HaploidCalls>(given->haploid);
    o.multiallelic = static_cast<talvo::vcf::MultiallelicSites>(given->multiallelic);
    o.without_gt = static_cast<talvo::vcf::RecordsWithoutGt>(given->without_gt);
    o.keep_missing_ids = given->missing_ids == TALVO_MISSING_IDS_KEPT;
    return o;
}

}  // namespace

int talvo_open_vcf(const char *path, const talvo_vcf_options *options, const talvo_host *host,
                   talvo_source **source, talvo_status *status) {
    return guarded(status, [&] {
        if (source == nullptr) fail(TALVO_VALUE, "no place for the source given (NULL)");
        *source = nullptr;
        if (path == nullptr || *path == '\0') fail(TALVO_VALUE, "no VCF or BCF file given");
        // Options are settled before the file is opened, so a bad value is reported even if the
        // path is wrong too.
        const talvo::vcf::Options o = vcf_options(options, host);
        Poll poll(host);
        std::unique_ptr<talvo_source> handle(new talvo_source);
        handle->source = VcfDataSource::open(path, o, poll);
        *source = handle.release();
    });
}

int64_t talvo_source_skipped_records(const talvo_source *source) {
    // Without a status, 0 stands for no source and for other formats as well as for nothing
    // skipped.
    if (source == nullptr || !source->source) return 0;
    const std::string format = source->source->format();
    // This test is what makes the static_cast below valid: a source class that reports "vcf" or
    // "bcf" must be a VcfDataSource.
    if (format != "vcf" && format != "bcf") return 0;
    return static_cast<const VcfDataSource *>(source->source.get())->skipped_records();
}
