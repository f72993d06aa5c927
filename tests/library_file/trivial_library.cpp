// The smallest shared library, compiled and linked exactly as talvo.so is.
// Whatever it contains beyond this one function (constructor slots,
// __dso_handle, weak imports of crtbeginS.o) is the toolchain's own start-up
// code, the baseline talvo.so is measured against.
extern "C" __attribute__((visibility("default"))) void Kernel_IBS(double* x) { *x = 1.0; }
