/* R as the data layer's host, and the layer's statuses as R conditions.
 *
 * The layer polls host->interrupted on the calling thread between blocks of
 * work. R_CheckUserInterrupt would jump straight to R's top level across the
 * layer's C++ frames, so it runs inside R_ToplevelExec, which catches the
 * jump: the poll then answers "stop", the layer unwinds on its own and
 * returns TALVO_INTERRUPTED, and only then, with nothing of the layer left
 * on the stack, does the package signal the interrupt to R. */
#include "native.h"

#include <stdio.h>
#include <string.h>

static void check_interrupt(void *unused) {
    (void)unused;
    R_CheckUserInterrupt();
}

static int32_t interrupted(void *context) {
    struct r_host *h = context;
    if (!h->stopped && !R_ToplevelExec(check_interrupt, NULL))
        h->stopped = 1;
    return h->stopped;
}

void talvo_r_host(struct r_host *h, SEXP threads) {
    memset(h, 0, sizeof *h);
    h->host.dialect = TALVO_DIALECT_R;
    h->host.threads = threads == R_NilValue ? 1 : asInteger(threads);
    if (h->host.threads < 1)
        h->host.threads = 1;
    h->host.cancel = NULL;
    h->host.interrupted = interrupted;
    h->host.context = h;
}

void talvo_r_fail(const talvo_status *status) {
    SEXP ns = PROTECT(R_FindNamespace(mkString("talvo")));
    SEXP message = PROTECT(ScalarString(talvo_r_utf8(status->message)));
    SEXP code = PROTECT(ScalarInteger(status->code));
    SEXP call = PROTECT(lang3(install("native_failure"), code, message));
    eval(call, ns);
    UNPROTECT(4);
    error("talvo: a native failure was not signalled"); /* not reached */
}

void talvo_r_fail_memory(const char *message) {
    talvo_status status;
    status.code = TALVO_MEMORY;
    snprintf(status.message, sizeof status.message, "%s", message);
    talvo_r_fail(&status);
}

void talvo_r_check(int code, const talvo_status *status) {
    if (code != TALVO_OK)
        talvo_r_fail(status);
}
