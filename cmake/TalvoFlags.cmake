# Compile options that keep the arithmetic exactly as written.
#
#   -ffp-contract=off   no multiply-add fused into one rounding
#   -fmath-errno        sqrt of a negative number sets errno (the default;
#                       stated so that no inherited flag turns it off)
#   no -ffast-math, no -fno-math-errno: refused below if the user passes them
#   SSE2 doubles on 32-bit x86, never the x87 unit with its wider registers
#   floating-point exceptions respected: the status flags a call raises are
#   part of its result, so the compiler may neither speculate an operation
#   the steps do not perform (raising a flag they would not) nor drop one.
#   GCC honours this by default (-ftrapping-math); clang needs it said.
#
# Exceptions and RTTI are off: nothing in the library throws, and the shared
# object must not depend on the C++ run-time library.

add_library(talvo_flags INTERFACE)
target_compile_features(talvo_flags INTERFACE cxx_std_17)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(talvo_flags INTERFACE
    -ffp-contract=off -fmath-errno -fno-fast-math
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -Wall -Wextra -Wconversion -Wshadow)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(talvo_flags INTERFACE -ffp-exception-behavior=strict)
  else()
    target_compile_options(talvo_flags INTERFACE -ftrapping-math)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
    target_compile_options(talvo_flags INTERFACE -msse2 -mfpmath=sse)
  endif()
endif()

foreach(flags_var CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE})
  if("${${flags_var}}" MATCHES "-ffast-math|-fno-math-errno|-Ofast|-ffp-contract=fast|-funsafe-math-optimizations")
    message(FATAL_ERROR "${flags_var} contains a flag that changes talvo's results: ${${flags_var}}")
  endif()
endforeach()
