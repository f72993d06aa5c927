/* Decode rate of talvo_decode: a synthetic fileset (random calls, about 1%
 * missing) in a temporary folder, opened once and decoded in the ways the
 * packages call it; prints genotypes per second, best of several runs, one
 * core.
 *
 *   talvo_data_bench [individuals [markers]]      (default 5000 x 20000)
 *   talvo_data_bench --write PREFIX [individuals [markers]]
 *       only writes the fileset PREFIX.bed/.bim/.fam (for bench_packages.sh) */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "talvo_data.h"

/* Seconds on a clock that setting the system time does not move; only differences between two
   readings mean anything. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

/* A .bed byte from the xorshift state: calls 00, 10, 11, and missing (01)
 * kept for about one pair in 25 (the others become 10). */
static unsigned next_byte(uint64_t *state) {
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    unsigned byte = (unsigned)(*state >> 24) & 0xffu;
    /* A quarter of the random pairs are 01, and one in 25 of those is kept, which gives the 1%
       missing. Flipping both bits turns the others from 01 into 10: a byte 0x01 becomes 0x02 when
       its lowest pair is not kept. The test uses bits from 40 up, apart from bits 24 to 31 that
       made the byte. */
    for (int q = 0; q < 4; ++q)
        if (((byte >> (2 * q)) & 3u) == 1u && (*state >> (40 + q)) % 25 != 0)
            byte ^= 3u << (2 * q);
    return byte;
}

/* Ends the program when the file cannot be opened, so callers use the result unchecked. */
static FILE *create(const char *prefix, const char *extension) {
    char path[4096];
    snprintf(path, sizeof path, "%s%s", prefix, extension);
    FILE *file = fopen(path, "wb");
    if (file == NULL) {
        perror(path);
        exit(1);
    }
    return file;
}

static void write_fileset(const char *prefix, long n, long m) {
    FILE *bed = create(prefix, ".bed");
    fputc(0x6c, bed), fputc(0x1b, bed), fputc(0x01, bed);
    /* Four calls fit in a byte, rounded up for each marker: 5 individuals take 2 bytes. */
    const long bpm = (n + 3) / 4;
    /* The state must not start at 0, since shifts and xors would keep it there. The fixed start
       gives the same calls on each run with the same n and m. */
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (long k = 0; k < m * bpm; ++k)
        fputc((int)next_byte(&state), bed);
    fclose(bed);
    FILE *fam = create(prefix, ".fam");
    for (long i = 0; i < n; ++i)
        fprintf(fam, "F%ld I%ld 0 0 0 -9\n", i, i);
    fclose(fam);
    FILE *bim = create(prefix, ".bim");
    /* Ids are distinct and positions ascend by 10 from 1000, all on one chromosome. */
    for (long k = 0; k < m; ++k)
        fprintf(bim, "1 m%ld 0 %ld A C\n", k, 1000 + 10 * k);
    fclose(bim);
}

/* One way of calling talvo_decode. count is passed on as it is: 0 is TALVO_COUNT_A1, 1 is
   TALVO_COUNT_MINOR. */
typedef struct run {
    const char *name;
    int layout, count, with_mask, subset;
    long markers; /* 0: all */
} run;

int main(int argc, char **argv) {
    if (argc > 2 && strcmp(argv[1], "--write") == 0) {
        write_fileset(argv[2], argc > 3 ? atol(argv[3]) : 5000,
                      argc > 4 ? atol(argv[4]) : 20000);
        return 0;
    }
    const long n = argc > 1 ? atol(argv[1]) : 5000;
    const long m = argc > 2 ? atol(argv[2]) : 20000;
    /* An array and not a pointer to a literal, because mkdtemp writes the folder's name over the
       X's. */
    char dir[] = "/tmp/talvo-plink-bench-XXXXXX";
    if (mkdtemp(dir) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    char prefix[4096];
    snprintf(prefix, sizeof prefix, "%s/synthetic", dir);
    write_fileset(prefix, n, m);
    talvo_source *source = NULL;
    talvo_status status;
    if (talvo_open_plink(prefix, NULL, &source, &status) != TALVO_OK) {
        fprintf(stderr, "%s\n", status.message);
        return 1;
    }

    int64_t *markers = malloc(sizeof *markers * (size_t)m);
    int64_t *people = malloc(sizeof *people * (size_t)n);
    /* Sized for the largest run and shared by all: at the default size 100 million codes take 400
       MB, and the mask another 100 MB. */
    int32_t *codes = malloc(sizeof *codes * (size_t)(n * m));
    uint8_t *mask = malloc((size_t)(n * m));
    for (long k = 0; k < m; ++k)
        markers[k] = k;
    long half = 0;
    /* Takes the even rows, so an odd n rounds up: 5 individuals give 0, 2, 4 and half is 3. */
    for (long i = 0; i < n; i += 2)
        people[half++] = i;

    const run runs[] = {
        {"individual-major (Python), all markers", TALVO_INDIVIDUAL_MAJOR, 0, 0, 0, 0},
        {"individual-major + mask (Python)", TALVO_INDIVIDUAL_MAJOR, 0, 1, 0, 0},
        {"individual-major + mask, count minor", TALVO_INDIVIDUAL_MAJOR, 1, 1, 0, 0},
        {"individual-major, every other individual", TALVO_INDIVIDUAL_MAJOR, 0, 0, 1, 0},
        {"individual-major + mask, 50-marker regions", TALVO_INDIVIDUAL_MAJOR, 0, 1, 0, 50},
        {"marker-major (R), all markers", TALVO_MARKER_MAJOR, 0, 0, 0, 0},
        {"marker-major, count minor", TALVO_MARKER_MAJOR, 1, 0, 0, 0},
        {"marker-major, every other individual", TALVO_MARKER_MAJOR, 0, 0, 1, 0},
        {"marker-major, 50-marker regions", TALVO_MARKER_MAJOR, 0, 0, 0, 50},
    };
    /* The size is the 3 header bytes plus the packed calls: 20000 markers of 1250 bytes print as
       25.0 MB. */
    printf("%ld individuals x %ld markers (.bed of %.1f MB, in the page cache)\n", n, m,
           (3.0 + (double)m * (double)((n + 3) / 4)) / 1e6);
    for (size_t r = 0; r < sizeof runs / sizeof runs[0]; ++r) {
        const run *u = &runs[r];
        const long rows = u->subset ? half : n;
        double best = 1e30;
        /* The fastest of five repetitions counts, which leaves out delays such as the first touch
           of the new buffers. */
        for (int rep = 0; rep < 5; ++rep) {
            double t0 = now();
            const long width = u->markers ? u->markers : m;
            /* Only full windows are decoded: 120 markers in windows of 50 make two calls, and the
               last 20 are left out. Each call writes from the start of codes again. */
            for (long k = 0; k + width <= m; k += width) {
                const talvo_selection selection = {u->subset ? people : NULL, rows, markers + k, width};
                if (talvo_decode(source, &selection, u->count, u->layout, -1, codes,
                                 u->with_mask ? mask : NULL, NULL, NULL, &status) != TALVO_OK) {
                    fprintf(stderr, "%s\n", status.message);
                    return 1;
                }
            }
            double t = now() - t0;
            if (t < best)
                best = t;
        }
        /* The division drops the same remainder as the loop above, so 120 markers count as 100 and
           the rate covers only what was decoded. */
        const double genotypes = (double)rows * (double)(u->markers ? m / u->markers * u->markers : m);
        printf("%-46s %8.1f million genotypes/s\n", u->name, genotypes / best / 1e6);
    }
    talvo_source_close(source);
    /* rmdir removes only an empty folder, so the three files go first. */
    for (int e = 0; e < 3; ++e) {
        char path[4096];
        snprintf(path, sizeof path, "%s%s", prefix, (const char *[]){".bed", ".bim", ".fam"}[e]);
        unlink(path);
    }
    rmdir(dir);
    free(markers), free(people), free(codes), free(mask);
    return 0;
}
