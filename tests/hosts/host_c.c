/* A C host: dlopen the library by path, resolve the three names, call each on
 * the worked examples of tests/data/worked_examples.txt and compare the
 * results exactly. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* dlsym returns untyped addresses, so these signatures are all the compiler knows of the calls.
   Every integer goes by pointer. */
typedef void (*pair_kernel)(const int32_t *, const int32_t *, const int32_t *, double *);
typedef void (*weighted_kernel)(const int32_t *, const int32_t *, const int32_t *,
                                const int32_t *, double *, double *);

enum { kMax = 64 };  /* the examples are small */

struct example {
    char name[64], kernel[16];
    int32_t n, m, flag;
    int32_t codes[kMax];
    double weights_in[kMax], kernel_matrix[kMax], weights_out[kMax];
    int count[4]; /* codes, weights in, kernel matrix, weights out */
};

/* Reads the numbers of one field (up to " | " or the line's end); "-" is empty. */
static int read_field(char **at, int integers, void *out) {
    char *end = strstr(*at, " | ");
    /* Cutting the line at the separator lets the strcmp with "-" see this field alone, which tells
       a lone dash from a negative number such as -1. */
    if (end) *end = '\0';
    int count = 0;
    char *p = *at;
    while (strcmp(p, "-") != 0 && count < kMax) {
        char *next;
        if (integers) ((int32_t *)out)[count] = (int32_t)strtol(p, &next, 10);
        else ((double *)out)[count] = strtod(p, &next); /* hexadecimal floats: exact */
        /* Nothing consumed means the field is used up or holds something that is not a number;
           either ends it. */
        if (next == p) break;
        ++count;
        p = next;
    }
    *at = end ? end + 3 : p + strlen(p);
    return count;
}

static int parse(char *line, struct example *e) {
    int used = 0;
    /* sscanf leaves %n out of its return value, so 5 means the header converted, while used stays
       0 unless the bar matched too. For "a ibs 2 3 0 | 0 1" used is 14, the offset of the first
       code. */
    if (sscanf(line, "%63s %15s %d %d %d | %n", e->name, e->kernel, &e->n, &e->m, &e->flag, &used) != 5 || !used)
        return 0;
    char *at = line + used;
    e->count[0] = read_field(&at, 1, e->codes);
    e->count[1] = read_field(&at, 0, e->weights_in);
    e->count[2] = read_field(&at, 0, e->kernel_matrix);
    e->count[3] = read_field(&at, 0, e->weights_out);
    return 1;
}

static int check(const char *what, const char *name, const double *got, const double *want, int count) {
    /* Bytes are compared, so 0.0 and -0.0 differ and a NaN matches only the same bits. A count of
       0 passes. */
    if (memcmp(got, want, (size_t)count * sizeof(double)) == 0) return 0;
    fprintf(stderr, "%s, %s: wrong result\n", what, name);
    for (int e = 0; e < count; ++e) fprintf(stderr, "  %d: %a (want %a)\n", e, got[e], want[e]);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) { fprintf(stderr, "usage: %s path/to/talvo.so worked_examples.txt\n", argv[0]); return 2; }
    /* RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
       keeps the library's names reachable through the handle only. */
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) { fprintf(stderr, "dlopen: %s\n", dlerror()); return 1; }
    pair_kernel ibs = (pair_kernel)dlsym(lib, "Kernel_IBS");
    weighted_kernel weighted = (weighted_kernel)dlsym(lib, "Kernel_IBS_Weight");
    pair_kernel interaction = (pair_kernel)dlsym(lib, "Kernel_2wayIX");
    if (!ibs || !weighted || !interaction) { fprintf(stderr, "dlsym: %s\n", dlerror()); return 1; }
    FILE *table = fopen(argv[2], "r");
    if (!table) { perror(argv[2]); return 1; }

    int failures = 0, examples = 0;
    char line[4096];
    while (fgets(line, sizeof line, table)) {
        line[strcspn(line, "\n")] = '\0';
        struct example e;
        if (line[0] == '#' || !parse(line, &e)) continue;
        ++examples;
        double k[kMax];
        /* A cell the kernel leaves unwritten keeps -7.0 and shows up in the comparison. */
        for (int c = 0; c < kMax; ++c) k[c] = -7.0;
        if (strcmp(e.kernel, "ibs") == 0) {
            ibs(e.codes, &e.n, &e.m, k);
        } else if (strcmp(e.kernel, "interaction") == 0) {
            interaction(e.codes, &e.n, &e.m, k);
        } else {
            /* The kernel takes its weights through a non-const pointer, so it works on a copy,
               which is then compared with the expected weights. */
            double w[kMax];
            memcpy(w, e.weights_in, sizeof w);
            weighted(e.codes, &e.n, &e.m, &e.flag, w, k);
            failures += check("weights", e.name, w, e.weights_out, e.count[3]);
        }
        failures += check("kernel", e.name, k, e.kernel_matrix, e.count[2]);
    }
    fclose(table);
    dlclose(lib);
    /* Lines that do not parse are skipped silently, so this minimum keeps an empty or misread
       table from passing. */
    if (examples < 4) { fprintf(stderr, "only %d examples read from %s\n", examples, argv[2]); return 1; }
    if (failures == 0) printf("C host: all three kernels resolved; %d worked examples identical\n", examples);
    return failures == 0 ? 0 : 1;
}
