// What the missing-call policies refuse, in one wording for in-memory codes
// and for a source's selection: missing calls under "error" (offering
// "pairwise" first), a marker without calls under "mean", no marker left
// under "drop". `subject` names the genotypes: the argument G, or "the
// genotypes chosen" of a source.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "messages/names.h"

namespace talvo {
namespace data {

[[noreturn]] void refuse_missing_calls(const std::string &subject, int64_t calls, const std::vector<int64_t> &hit,
                                       int64_t first_individual, int64_t first_marker, const Names &markers,
                                       const Names &individuals);

[[noreturn]] void refuse_no_mean(const std::vector<int64_t> &empty, const Names &markers);

[[noreturn]] void refuse_none_left(const std::string &subject, int64_t calls, const Dialect &dialect);

}  // namespace data
}  // namespace talvo
