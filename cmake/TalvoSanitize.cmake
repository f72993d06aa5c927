# TALVO_SANITIZE: sanitizers for the library, its core and the tests alike,
# as a -fsanitize= list, e.g. "address,undefined" or "thread".
#
# Errors abort at once (-fno-sanitize-recover=all). With clang and
# "undefined", implicit integer truncation is caught as well, so a 64-bit
# position squeezed into 32 bits shows. float-divide-by-zero is refused:
# NaN and infinities are results of the kernels, not faults.
set(TALVO_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

# TALVO_SANITIZED: ON/OFF, for generator expressions (the list has commas).
if(TALVO_SANITIZE)
  set(TALVO_SANITIZED ON)
  if(TALVO_SANITIZE MATCHES "float-divide-by-zero")
    message(FATAL_ERROR "TALVO_SANITIZE: float-divide-by-zero flags intended results")
  endif()
  set(talvo_sanitize_flags -fsanitize=${TALVO_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TALVO_SANITIZE MATCHES "undefined")
    list(APPEND talvo_sanitize_flags -fsanitize=implicit-integer-truncation)
  endif()
  add_compile_options(${talvo_sanitize_flags} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(${talvo_sanitize_flags})
  message(STATUS "talvo: built with ${talvo_sanitize_flags}")
else()
  set(TALVO_SANITIZED OFF)
endif()
