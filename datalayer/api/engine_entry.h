// What the C kernel entry points hand to the kernel engine (kernels/,
// through engine_calls.cpp): the kernels of a source's selection and of
// in-memory codes (packed block by block from the caller's array), under
// every policy. Both throw DataError, with the statuses and messages of
// talvo_data.h; the arguments are checked (options, selection, codes 0..2)
// before they get here.
#pragma once
#include "checks/codes_scan.h"
#include "decode/selection.h"
#include "messages/names.h"
#include "sources/source.h"
#include "talvo_data.h"

namespace talvo {
namespace data {

void kernel_of_source(const Source &source, const Selection &selection, const talvo_kernel_options &options,
                      double *kernel, talvo_kernel_report *report, const talvo_host *host);

// Codes 0..2 already checked (every called code), supplied weights too.
void kernel_of_codes(const CodesView &codes, const talvo_kernel_options &options, const Names &markers,
                     const Names &individuals, double *kernel, talvo_kernel_report *report,
                     const talvo_host *host);

}  // namespace data
}  // namespace talvo
