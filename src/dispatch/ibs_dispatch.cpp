// Path choice for the IBS kernel.
#include "../fast/ibs_fast.h"
#include "../literal/literal.h"
#include "choose_path.h"
#include "dispatch.h"

namespace talvo {

namespace {

constexpr KernelPaths<KernelCall> kIbsPaths{portable::ibs_fast, TALVO_AVX2_COPY(avx2::ibs_fast), ibs_literal};

}  // namespace

Path run_ibs_on(Path p, const KernelCall& call) { return run_path_if_available(kIbsPaths, p, call); }

Path run_ibs(const KernelCall& call) {
    // False leaves the diagonal out of the work: n = 2, m = 512 gives 1 pair, 512 pair-markers,
    // below 1024, so the literal steps run.
    return run_path(kIbsPaths, choose_path(pair_work(call.n, call.m, false)), call);
}

}  // namespace talvo
