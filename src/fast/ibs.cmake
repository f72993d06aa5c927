# Fast-path sources of the IBS kernel. The AVX2 copy compiles to nothing
# off x86.
target_sources(talvo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ibs_portable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ibs_avx2.cpp)
