// The kernels as tests run them: the weighted one split by where its weights
// come from.
#pragma once

namespace talvo_test {

enum class Kernel { ibs, weighted_derived, weighted_supplied, interaction };

inline constexpr Kernel kAllKernels[4] = {Kernel::ibs, Kernel::weighted_derived,
                                          Kernel::weighted_supplied, Kernel::interaction};

inline const char* kernel_name(Kernel k) {
    switch (k) {
        case Kernel::ibs: return "ibs";
        case Kernel::weighted_derived: return "weighted_derived";
        case Kernel::weighted_supplied: return "weighted_supplied";
        case Kernel::interaction: return "interaction";
    }
    return "?";
}

}  // namespace talvo_test
