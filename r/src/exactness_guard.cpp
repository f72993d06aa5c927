// Refuses a C++ compilation that would change the kernels' results: R takes
// the compiler flags from its own configuration and the user's Makevars, and
// -ffast-math there would reorder and fuse the library's arithmetic.
#ifdef __FAST_MATH__
#error "talvo must not be compiled with -ffast-math: it changes the kernels' results"
#endif
