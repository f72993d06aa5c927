// Path choice for the IBS kernel.
#include "../fast/ibs_fast.h"
#include "../literal/literal.h"
#include "choose_path.h"
#include "dispatch.h"

namespace talvo {

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr KernelPaths<KernelCall> kIbsPaths{portable::ibs_fast, avx2::ibs_fast, ibs_literal};
#else
constexpr KernelPaths<KernelCall> kIbsPaths{portable::ibs_fast, nullptr, ibs_literal};
#endif

}  // namespace

Path run_ibs_on(Path p, const KernelCall& call) { return run_path_if_available(kIbsPaths, p, call); }

Path run_ibs(const KernelCall& call) {
    if (call.n < 2 || call.m <= 0) return run_path(kIbsPaths, Path::literal, call);
    return run_path(kIbsPaths, choose_path(pair_work(call.n, call.m, false)), call);
}

}  // namespace talvo
