// In-memory codes made ready for the library: the codes policy checked, the
// missing calls settled (refused, filled with the marker's mean code, or
// their markers dropped), the weights checked or their derivation checked,
// all the library's way, and what was done written into the report.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "checks/codes_scan.h"
#include "messages/names.h"
#include "talvo_data.h"

namespace talvo {
namespace data {

struct Settled {
    const int32_t *codes = nullptr;  // n x used.size(), individual-major (the library's layout)
    std::unique_ptr<int32_t[]> own;  // where codes had to change (fill, drop, layout)
    std::vector<int64_t> used;       // the markers that enter the kernel, ascending
    std::vector<double> weights;     // weighted: supplied ones of the used markers, or room for derived
    bool weights_given = false;
    CodeTallies tallies;
};

// What the codes' tallies say, into the report (every marker used, none
// filled): a refusal of the codes leaves it complete.
void report_tallies(const CodeTallies &tallies, int64_t m, talvo_kernel_report *report);

// The options checked (VALUE for unknown kinds and policies).
void check_options(const talvo_kernel_options &options, bool from_source, const Dialect &dialect);

// Everything but PAIRWISE. `out`: where the codes go, in the layout of g
// (settle_codes); else nullptr: individual-major codes for the library, in a
// buffer of Settled's own, or the caller's codes themselves where nothing
// changes and they are individual-major. `scanned`: the codes' tallies when
// they were already taken.
Settled settle(const CodesView &g, const talvo_kernel_options &options, const Names &markers,
               const Names &individuals, talvo_kernel_report *report, int32_t *out, Poll &poll,
               const CodeTallies *scanned = nullptr);

// The codes check alone (codes = GENOTYPE), for the paths that settle
// nothing else themselves (PAIRWISE).
void check_genotype_codes(const CodeTallies &t, const CodesView &g, const Names &markers,
                          const Names &individuals, bool pairwise);

}  // namespace data
}  // namespace talvo
