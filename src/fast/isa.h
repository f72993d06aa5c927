// One fast path, one copy per instruction set.
//
// A fast path is written once, in a *_body.h header, and compiled once per
// instruction set by a small .cpp file that first defines
//   TALVO_ISA        the namespace of this copy (portable, avx2)
//   TALVO_ISA_AVX2   1 when the copy may use AVX2 intrinsics, else 0
//   TALVO_TARGET     the target attribute that every function of the copy
//                    carries (empty for the portable copy)
// and then includes the body. Every function of a body is either the copy's
// entry point in talvo::TALVO_ISA or lives in an anonymous namespace inside
// it, so no function compiled for a wider instruction set can stand in for
// another at link time. Bodies use no lambdas and no standard-library
// templates: neither would carry the target attribute.
#pragma once

#if !defined(TALVO_ISA) || !defined(TALVO_ISA_AVX2) || !defined(TALVO_TARGET)
#error "define TALVO_ISA, TALVO_ISA_AVX2 and TALVO_TARGET before including a fast-path body"
#endif

#if TALVO_ISA_AVX2
#if !(defined(__x86_64__) || defined(__i386__))
#error "the AVX2 copy is for x86 only"
#endif
#include <immintrin.h>
#endif

#define TALVO_INLINE TALVO_TARGET inline __attribute__((always_inline))
