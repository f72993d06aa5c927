# Fast-path sources of the weighted IBS kernel: one body built for the
# portable baseline and, on x86, for AVX2; and the blocked weight settlement.
target_sources(talvo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/weighted_ibs_portable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/weighted_ibs_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/weighted_ibs_weights.cpp)
