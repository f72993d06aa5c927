// Path choice for the IBS kernel.
#include "../fast/ibs_fast.h"
#include "../literal/literal.h"
#include "choose_path.h"
#include "dispatch.h"

namespace talvo {

namespace {

// Runs path p, which this CPU can run; a fast path that declines leaves the
// call to the literal steps.
Path run_path(Path p, const KernelCall& call) {
    bool done = false;
    switch (p) {
        case Path::literal: break;
        case Path::portable: done = portable::ibs_fast(call); break;
        case Path::avx2:
#if defined(__x86_64__) || defined(__i386__)
            done = avx2::ibs_fast(call);
#endif
            break;
    }
    if (done) return p;
    ibs_literal(call);
    return Path::literal;
}

}  // namespace

Path run_ibs_on(Path p, const KernelCall& call) {
    return run_path(path_available(p, detect_cpu_features()) ? p : Path::literal, call);
}

Path run_ibs(const KernelCall& call) {
    if (call.n < 2 || call.m <= 0) return run_path(Path::literal, call);
    return run_path(choose_path(pair_work(call.n, call.m, false)), call);
}

}  // namespace talvo
