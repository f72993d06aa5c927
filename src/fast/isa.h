// One fast path, one copy per instruction set.
//
// Every fast path is written once, in fast/<kernel>/body.h, over the lane
// primitives of fast/simd/. One translation unit per instruction set
// (fast/isa_<name>.cpp, named in fast/isa_list.h) first defines
//   TALVO_ISA        the namespace of this copy (portable, avx2, ...)
//   TALVO_TARGET     the target attribute that every function of the copy
//                    carries (empty for the portable copy)
// then includes its lanes header, fast/simd/lanes_<name>.h, and the three
// bodies. The bodies and the headers they share use nothing but the lanes:
// no intrinsic, no test of which copy they are in. A new instruction set is
// one lanes header, one such unit and one line of fast/isa_list.h.
//
// Every function of a copy is either one of its entry points in
// talvo::TALVO_ISA (fast_paths.h) or lives in an unnamed namespace inside
// it, so no function compiled for a wider instruction set can stand in for
// another at link time. Bodies use no lambdas and no standard-library
// templates: neither would carry the target attribute. Functions of other
// headers that bodies call (core/) carry none and are compiled for the
// baseline, which every copy may inline.
#pragma once

#if !defined(TALVO_ISA) || !defined(TALVO_TARGET)
#error "define TALVO_ISA and TALVO_TARGET before including a fast-path body"
#endif

#define TALVO_INLINE TALVO_TARGET inline __attribute__((always_inline))
// A function whose frame exists only while it runs (its locals are large), or
// whose sums must stay in registers whatever its callers grow to.
#define TALVO_NOINLINE TALVO_TARGET __attribute__((noinline))
