# Fast-path sources of the two-way interaction kernel. The AVX2 copy
# compiles to nothing off x86.
target_sources(talvo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/interaction_portable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interaction_avx2.cpp)
