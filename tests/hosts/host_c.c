/* A C host: dlopen the library by path, resolve the three names, call each on
 * a worked example and compare the results exactly. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void (*pair_kernel)(const int32_t *, const int32_t *, const int32_t *, double *);
typedef void (*weighted_kernel)(const int32_t *, const int32_t *, const int32_t *,
                                const int32_t *, double *, double *);

static int check(const char *what, const double *got, const double *want, int count) {
    if (memcmp(got, want, (size_t)count * sizeof(double)) == 0) return 0;
    fprintf(stderr, "%s: wrong result\n", what);
    for (int e = 0; e < count; ++e) fprintf(stderr, "  %d: %.17g (want %.17g)\n", e, got[e], want[e]);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) { fprintf(stderr, "usage: %s path/to/talvo.so\n", argv[0]); return 2; }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) { fprintf(stderr, "dlopen: %s\n", dlerror()); return 1; }
    pair_kernel ibs = (pair_kernel)dlsym(lib, "Kernel_IBS");
    weighted_kernel weighted = (weighted_kernel)dlsym(lib, "Kernel_IBS_Weight");
    pair_kernel interaction = (pair_kernel)dlsym(lib, "Kernel_2wayIX");
    if (!ibs || !weighted || !interaction) { fprintf(stderr, "dlsym: %s\n", dlerror()); return 1; }

    int failures = 0;
    int32_t n = 3, m = 3, m4 = 4, given = 1;
    double k[9];

    const int32_t g_ibs[9] = {0, 1, 2, 0, 2, 2, 2, 1, 0};
    const double want_ibs[9] = {1.0, 0.8333333333333334, 0.3333333333333333,
                                0.8333333333333334, 1.0, 0.16666666666666666,
                                0.3333333333333333, 0.16666666666666666, 1.0};
    ibs(g_ibs, &n, &m, k);
    failures += check("Kernel_IBS", k, want_ibs, 9);

    const int32_t g_w[12] = {0, 1, 2, 1, 1, 1, 0, 2, 2, 0, 1, 1};
    double w[4] = {1, 2, 3, 4};
    const double want_w[9] = {1.0, 0.44999999999999996, 0.65, 0.44999999999999996, 1.0, 0.5,
                              0.65, 0.5, 1.0};
    weighted(g_w, &n, &m4, &given, w, k);
    failures += check("Kernel_IBS_Weight", k, want_w, 9);

    const int32_t g_ix[9] = {0, 1, 2, 1, 1, 2, 2, 0, 1};
    const double want_ix[9] = {10, 10, 3, 10, 16, 9, 3, 9, 10};
    interaction(g_ix, &n, &m, k);
    failures += check("Kernel_2wayIX", k, want_ix, 9);

    dlclose(lib);
    if (failures == 0) printf("C host: all three kernels resolved and correct\n");
    return failures == 0 ? 0 : 1;
}
