/* The library called directly from C on a genotype file written by
 * wrapper.R, as the yardstick for the R wrapper: prints the fastest of REPS
 * calls in seconds, once into a kernel matrix reused from call to call
 * ("reused"), into a newly allocated one for every call ("fresh", what a
 * caller pays that keeps each kernel), and into a new one advised to use
 * huge pages, as the R package allocates its kernels ("huge").
 *
 *   direct CODES_FILE N M KERNEL REPS      (KERNEL: ibs, weighted, interaction)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sys/mman.h>

#include "talvo.h"

/* CPU time of the process (user + system, page faults included), which the
 * other processes of a shared machine disturb far less than the wall clock. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static void advise_huge_pages(void *start, size_t bytes) {
    const uintptr_t huge = (uintptr_t)2 << 20;
    uintptr_t from = ((uintptr_t)start + huge - 1) & ~(huge - 1);
    uintptr_t to = ((uintptr_t)start + bytes) & ~(huge - 1);
    if (to > from)
        madvise((void *)from, to - from, MADV_HUGEPAGE);
}

static void call(const char *kernel, const int32_t *g, int32_t n, int32_t m,
                 double *w, double *k) {
    const int32_t derive = 0;
    if (strcmp(kernel, "ibs") == 0)
        Kernel_IBS(g, &n, &m, k);
    else if (strcmp(kernel, "weighted") == 0)
        Kernel_IBS_Weight(g, &n, &m, &derive, w, k);
    else
        Kernel_2wayIX(g, &n, &m, k);
}

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: direct CODES_FILE N M KERNEL REPS\n");
        return 2;
    }
    int32_t n = atoi(argv[2]), m = atoi(argv[3]);
    int reps = atoi(argv[5]);
    size_t cells = (size_t)n * (size_t)m, kcells = (size_t)n * (size_t)n;
    int32_t *g = malloc(cells * sizeof *g);
    double *w = malloc((size_t)m * sizeof *w);
    FILE *f = fopen(argv[1], "rb");
    if (!g || !w || !f || fread(g, sizeof *g, cells, f) != cells) {
        fprintf(stderr, "direct: cannot read %zu codes from %s\n", cells, argv[1]);
        return 1;
    }
    fclose(f);

    double *k = malloc(kcells * sizeof *k);
    memset(k, 0, kcells * sizeof *k);
    double reused = 1e300, fresh = 1e300;
    for (int r = 0; r < reps; r++) {
        double t0 = now();
        call(argv[4], g, n, m, w, k);
        double t = now() - t0;
        if (t < reused) reused = t;
    }
    free(k);
    double huge = 1e300;
    for (int pass = 0; pass < 2; pass++) {
        for (int r = 0; r < reps; r++) {
            double t0 = now();
            double *kf = malloc(kcells * sizeof *kf);
            if (pass == 1)
                advise_huge_pages(kf, kcells * sizeof *kf);
            call(argv[4], g, n, m, w, kf);
            double t = now() - t0;
            free(kf);
            double *best = pass == 0 ? &fresh : &huge;
            if (t < *best)
                *best = t;
        }
    }
    printf("%.6f %.6f %.6f\n", reused, fresh, huge);
    return 0;
}
