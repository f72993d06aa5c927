// The weighted IBS fast path: the rows whose pairs a pass counts, where
// their codes are and where their row of sums and values is. Body header
// (isa.h), included by lane_terms.h.
//
// Two kinds: the individuals themselves, with the kernel matrix's rows; or
// one individual for each distinct row of codes, with the rows of a small
// kernel of their own, kept in some rows of the kernel matrix
// (distinct_rows.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "../../core/kernel_call.h"
#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace weighted_parts {

// Integers kept in the kernel matrix's memory.
typedef int32_t __attribute__((may_alias)) matrix_int32;

struct PairRows {
    const int32_t* codes;       // the genotype matrix
    size_t m;                   // codes a row
    int32_t count;              // rows
    const matrix_int32* individual;  // row a's individual, or nullptr: a itself
    double* first;              // row 0 of the values, when places is nullptr
    size_t stride;              // doubles from a row to the next
    double* const* places;      // else: places[a / per] holds `per` rows from a - a % per on
    int32_t per;

    static PairRows of(const KernelCall& call) {
        return PairRows{call.codes, static_cast<size_t>(call.m), call.n, nullptr, call.kernel,
                        static_cast<size_t>(call.n), nullptr, 1};
    }
    const int32_t* row_codes(int32_t a) const {
        return codes + static_cast<size_t>(individual ? individual[a] : a) * m;
    }
    double* row(int32_t a) const {
        return places ? places[a / per] + static_cast<size_t>(a % per) * stride : first + static_cast<size_t>(a) * stride;
    }
};

}  // namespace weighted_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
