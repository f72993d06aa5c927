/* Registers the package's routines: the library's three kernels for .C(),
 * as users call them with .C("Kernel_IBS", ..., PACKAGE = "talvo"), and for
 * .Call() the package's own glue over the data layer (glue.h), which the R
 * functions use. The package DLL
 * exports nothing but R_init_talvo (see dll_exports.map and configure); R
 * reaches every routine through these tables. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "glue.h"
#include "talvo.h"

#ifdef __FAST_MATH__
#error "talvo must not be compiled with -ffast-math: it changes the kernels' results"
#endif

static R_NativePrimitiveArgType plain_args[] = {INTSXP, INTSXP, INTSXP, REALSXP};
static R_NativePrimitiveArgType weighted_args[] = {INTSXP, INTSXP, INTSXP,
                                                   INTSXP, REALSXP, REALSXP};

static const R_CMethodDef c_methods[] = {
    {"Kernel_IBS", (DL_FUNC)&Kernel_IBS, 4, plain_args},
    {"Kernel_IBS_Weight", (DL_FUNC)&Kernel_IBS_Weight, 6, weighted_args},
    {"Kernel_2wayIX", (DL_FUNC)&Kernel_2wayIX, 4, plain_args},
    {NULL, NULL, 0, NULL}};

/* The glue's routines, for .Call(). */
static const R_CallMethodDef call_methods[] = {TALVO_CALL_METHODS, {NULL, NULL, 0}};

/* Not R_forceSymbols: the kernels stay reachable by name for .C() callers. */
void attribute_visible R_init_talvo(DllInfo *dll) {
    R_registerRoutines(dll, c_methods, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
