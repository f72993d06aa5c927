// The paths of one kernel, as a table: its literal steps, and its entry in
// each copy of the fast paths by Path (none for the literal slot, and none
// for a copy this build lacks).
#pragma once
#include "choose_path.h"
#include "dispatch.h"
#include "path.h"

namespace talvo {

template <class Call>
struct KernelPaths {
    void (*literal)(const Call&);
    FastRun (*fast[kPathCount])(const Call&);
};

// Runs path p, which this CPU can run, and returns what ran: p, or the
// literal steps when p declines.
template <class Call>
Ran run_path(const KernelPaths<Call>& paths, Path p, const Call& call) {
    FastRun (*fast)(const Call&) = paths.fast[static_cast<int>(p)];
    if (fast != nullptr) {
        const FastRun did = fast(call);
        if (did.ran()) return {p, did};
    }
    paths.literal(call);
    return {};
}

// For tests and tools: path p if this CPU can run it, else the literal steps.
template <class Call>
Ran run_path_if_available(const KernelPaths<Call>& paths, Path p, const Call& call) {
    return run_path(paths, path_available(p, detect_cpu_features()) ? p : Path::literal, call);
}

}  // namespace talvo
