/* Registers the library's three kernels for .C() and the PLINK reader's
 * routines for .Call(). The package DLL exports
 * nothing but R_init_talvo (see dll_exports.map and configure); R reaches the
 * kernels only through this table. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "plink_glue.h"
#include "talvo.h"

#ifdef __FAST_MATH__
#error "talvo must not be compiled with -ffast-math: it changes the kernels' results"
#endif

/* .C() passes R integers as int: the library's codes and counts are int32_t. */
typedef char int_is_32_bits[sizeof(int) == sizeof(int32_t) ? 1 : -1];

static R_NativePrimitiveArgType plain_args[] = {INTSXP, INTSXP, INTSXP, REALSXP};
static R_NativePrimitiveArgType weighted_args[] = {INTSXP, INTSXP, INTSXP,
                                                   INTSXP, REALSXP, REALSXP};

static const R_CMethodDef c_methods[] = {
    {"Kernel_IBS", (DL_FUNC)&Kernel_IBS, 4, plain_args},
    {"Kernel_IBS_Weight", (DL_FUNC)&Kernel_IBS_Weight, 6, weighted_args},
    {"Kernel_2wayIX", (DL_FUNC)&Kernel_2wayIX, 4, plain_args},
    {NULL, NULL, 0, NULL}};

/* The PLINK reader's routines, for .Call(). */
static const R_CallMethodDef call_methods[] = {TALVO_PLINK_CALL_METHODS, {NULL, NULL, 0}};

void attribute_visible R_init_talvo(DllInfo *dll) {
    R_registerRoutines(dll, c_methods, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
