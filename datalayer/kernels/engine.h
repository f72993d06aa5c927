// The kernel engine: the three kernels from packed genotypes (.bed rows),
// read block by block, for a selection of individuals and markers, under a
// missing-call policy, on threads, in the memory of the kernel matrix plus
// a few blocks.
//
// The values are those the library gives (talvo.so's three functions) for
// the codes the selection decodes to after the policy (error, mean, drop),
// bit for bit; under the pairwise policy each pair uses the markers called
// in both (docs/kernel-engine.md):
//   IBS          (sum of the library's terms over them) x 0.5 / M_ij, NaN for
//                M_ij = 0; the diagonal is 1.0, or NaN for an individual
//                without any call (each NaN the hardware's, from the same
//                steps on M_ij = 0, (0 x 0.5) / 0; weighted: 1 - that);
//   weighted     1 - (s x 0.5) / t_ij, s and t_ij the sums of the terms and of
//                the weights over them, each in marker order; diagonal as IBS;
//   interaction  the library's value for the codes with missing calls as 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dispatch/path.h"

namespace talvo {
namespace data {

enum class KernelKind : int32_t { ibs = 0, weighted_ibs = 1, interaction = 2 };
enum class MissingPolicy : int32_t { error = 0, mean = 1, drop = 2, pairwise = 3 };
enum class CountedAllele : int32_t { allele1 = 0, minor = 1 };
// What a derived weight that cannot be derived (a marker whose counted
// allele is absent among the calls: column sum 0) does.
enum class Underivable : int32_t { error = 0, leave_out = 1 };

// How each marker was used (Report::marker_use).
enum : uint8_t { kMarkerUsed = 0, kMarkerDropped = 1, kMarkerLeftOut = 2 };

// Where a call stopped. `reader` failures carry the reader's own status.
enum class Outcome : int32_t {
    ok = 0,
    reader,         // the reader failed (its message in Failure)
    bad_request,    // an argument out of range (message in Failure)
    index,          // an individual index outside the source
    memory,         // an allocation failed
    interrupted,    // cancel or interrupted() asked to stop
    missing_calls,  // policy error, and the selection has missing calls
    no_mean,        // policy mean, and a marker has no call at all
    none_kept,      // policy drop (or leave-out) left no marker
    underivable,    // a derived weight cannot be derived (policy error)
    too_many_markers,  // interaction kernel: more markers than it computes exactly
};

struct Failure {
    int32_t reader_code = 0;  // the reader's status code (Outcome::reader)
    char message[1024] = {};  // the reader's message, or what was out of range
    int64_t individual = -1;  // missing_calls: the first individual with one (selection position)
    int64_t marker = -1;      // missing_calls: its first marker; no_mean, underivable: the first such marker
};

// Packed rows of a source: for each requested marker, (individuals() + 3) / 4
// bytes, four calls to a byte, lowest bits first (00 two copies of allele 1,
// 01 missing, 10 one copy, 11 none).
class PackedRows {
public:
    virtual ~PackedRows() = default;
    virtual int64_t individuals() const = 0;
    virtual int64_t markers() const = 0;
    // Rows of markers[0, count) into out, row j at out + j * row bytes.
    // False, with the failure filled in, when they cannot be read (its
    // marker, when set, a position j of this request).
    virtual bool read(const int64_t* markers, int64_t count, uint8_t* out, Failure* failure) = 0;
};

struct Request {
    PackedRows* rows = nullptr;
    const int64_t* individuals = nullptr;  // n indices into the source's order; null: all, in order
    int64_t n = 0;
    const int64_t* markers = nullptr;      // m indices of the source's markers; null: all, in order
    int64_t m = 0;
    KernelKind kind = KernelKind::ibs;
    MissingPolicy missing = MissingPolicy::error;
    CountedAllele counted = CountedAllele::allele1;
    const double* weights = nullptr;       // weighted: m supplied weights (finite, >= 0); null: derived
    Underivable underivable = Underivable::error;
    double* kernel = nullptr;              // n x n, written in full

    int32_t threads = 1;
    const volatile int32_t* cancel = nullptr;
    int32_t (*interrupted)(void* context) = nullptr;  // polled on the calling thread only
    void* context = nullptr;

    // The copy of the counting bodies; Path::literal: the widest this CPU runs.
    Path path = Path::literal;
    // Markers per block; 0: sized from the shape.
    int32_t block_markers = 0;
};

// What was done, per marker of the selection (each array may be null; m
// entries) and in all.
struct Report {
    int64_t* missing_calls = nullptr;   // missing calls among the selected individuals
    uint8_t* counted_allele2 = nullptr; // 1 where the codes count allele 2
    int32_t* fill_codes = nullptr;      // mean: the code a missing call got; -1 where none was filled
    uint8_t* marker_use = nullptr;      // kMarkerUsed, kMarkerDropped, kMarkerLeftOut
    double* weights = nullptr;          // weighted: the weight used (0.0 where the marker was not used)
    uint8_t* underivable = nullptr;     // derived weights: 1 where the weight cannot be derived (column sum 0)

    int64_t total_missing = 0;       // missing calls in all
    int64_t markers_with_missing = 0;
    int64_t markers_used = 0;
    double weight_total = 0.0;       // weighted, not pairwise: the total the kernel divided by
    Path path = Path::literal;       // the copy of the bodies that ran
    int32_t threads = 0;             // threads that took part
    int64_t blocks = 0;              // blocks of markers read (both passes)
};

// Computes the kernel. On any outcome but ok the kernel matrix holds no
// meaning; the report's per-marker arrays are complete for missing_calls,
// no_mean and underivable (every marker tallied, every underivable weight
// marked).
Outcome compute_kernel(const Request& request, Report* report, Failure* failure);

}  // namespace data
}  // namespace talvo
