// The paths every suite runs: every path this build has and this CPU can
// run (the literal one first), and comparing a path's kernel matrix with the
// literal one. routes.h adds the entry points; expected_path.h says which
// path must have run.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bits.h"
#include "dispatch/dispatch.h"

namespace talvo_test {

// Every path this build has and this CPU can run.
std::vector<talvo::Path> runnable_paths();

// The same without the literal path.
std::vector<talvo::Path> fast_paths();

// gtest parameter name for a path.
std::string path_param_name(const testing::TestParamInfo<talvo::Path>& info);

// Kernel matrix filled with a value no kernel produces (a signalling-NaN
// pattern), so a missed element shows.
std::vector<double> poisoned_kernel(int32_t n);

::testing::AssertionResult same_matrix(const std::vector<double>& expected,
                                       const std::vector<double>& actual);

}  // namespace talvo_test
