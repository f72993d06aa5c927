// Until the kernel engine is built into the layer, the two entries it
// serves refuse, saying so.
#include "api/engine_entry.h"
#include "messages/data_error.h"

namespace talvo {
namespace data {

void kernel_of_source(const Source &, const Selection &, const talvo_kernel_options &, double *,
                      talvo_kernel_report *, const talvo_host *) {
    fail(TALVO_VALUE, "kernels straight from a source are not built into this talvo_data library yet");
}

void pairwise_kernel_of_codes(const CodesView &, const CodeTallies &, const talvo_kernel_options &,
                              const Names &, const Names &, double *, talvo_kernel_report *,
                              const talvo_host *) {
    fail(TALVO_VALUE, "missing calls per pair are not built into this talvo_data library yet");
}

}  // namespace data
}  // namespace talvo
