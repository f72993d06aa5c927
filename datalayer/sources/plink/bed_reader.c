/* Opening prefix.bed, checking it against the .fam and .bim counts, and
 * decoding selected markers read with pread: only their bytes are read, and
 * a file cut short while it is read gives an error, never a fault. */
#define _POSIX_C_SOURCE 200809L
/* Makes off_t 64 bits wide even on 32-bit platforms, so that the offsets given to pread can pass 2
   GiB. It has to come before the first system header to take effect. */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/bed_codes.h"
#include "messages/messages.h"
#include "talvo_plink.h"

/* Bytes read and decoded per batch of markers, and the fewest markers in a
 * batch (a 64-byte line of int32 codes per individual when individual-major). */
#define READ_BATCH ((int64_t)1 << 22)
#define MIN_BATCH 16

/* An open .bed with what is needed to find a marker in it: marker j occupies bytes_per_marker
   bytes from offset 3 + j * bytes_per_marker. The struct owns fd from a successful open_bed until
   the caller closes it. */
typedef struct bed_file {
    int fd;
    /* Four individuals share a byte and each marker starts on a new one, so this is (n + 3) / 4. */
    int64_t bytes_per_marker;
    /* Kept after the open because every later error message quotes it. */
    char path[TALVO_PLINK_PATH_SIZE];
} bed_file;

/* Fills buf with exactly length bytes from offset or returns an error status; on failure buf may
   be partly written. A length of 0 succeeds without touching the file, which check_header relies
   on for an empty file and read_markers for a fileset without individuals. */
static int read_exactly(const bed_file *bed, uint8_t *buf, int64_t length, int64_t offset,
                        char *message, size_t size) {
    while (length > 0) {
        ssize_t got = pread(bed->fd, buf, (size_t)length, (off_t)offset);
        /* A signal arrived before any byte was read; nothing has advanced, so the same request is
           repeated. */
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return plink_fail_errno(errno, "read", bed->path, message, size);
        /* pread returns 0 only at the end of the file here, since length is above 0. Without this
           case the loop would never end on a file that shrank after its size was checked. */
        if (got == 0)
            return plink_fail(TALVO_PLINK_CORRUPT, message, size,
                              "%s is truncated: it ended at byte %lld while it was read "
                              "(was it changed after the fileset was opened?)",
                              bed->path, (long long)offset);
        /* pread may return fewer bytes than asked for, so the loop goes on with the rest. */
        buf += got;
        length -= got;
        offset += got;
    }
    return TALVO_PLINK_OK;
}

/* These limits also keep the later size arithmetic within int64_t: the largest counts give
   536870912 bytes per marker, and 2147483647 times that is still below 2^60. */
static int check_counts(int64_t n, int64_t m, char *message, size_t size) {
    if (n < 0 || n > INT32_MAX || m < 0 || m > INT32_MAX)
        return plink_fail(TALVO_PLINK_BAD_ARGUMENT, message, size,
                          "%lld individuals and %lld markers: each count must be "
                          "from 0 to 2147483647", (long long)n, (long long)m);
    return TALVO_PLINK_OK;
}

/* The magic bytes 6c 1b, the mode byte 01 (SNP-major), and the size that
 * n individuals and m markers take; have = the file's size. */
static int check_header(const bed_file *bed, const char *prefix, int64_t have, int64_t n,
                        int64_t m, char *message, size_t size) {
    uint8_t head[3] = {0, 0, 0};
    /* Reads no more than the file has, so that a file of 0 to 2 bytes gets one of the specific
       messages below instead of the general one of read_exactly. */
    const int64_t head_bytes = have < 3 ? have : 3;
    int status = read_exactly(bed, head, head_bytes, 0, message, size);
    if (status != TALVO_PLINK_OK)
        return status;
    /* Each byte is compared only if it was read. Wrong magic is reported before shortness: a
       2-byte text file is "not a .bed", while a file holding just 6c 1b goes on to the truncation
       message. */
    if ((head_bytes >= 1 && head[0] != 0x6c) || (head_bytes >= 2 && head[1] != 0x1b)) {
        if (head_bytes == 1)
            return plink_fail(TALVO_PLINK_CORRUPT, message, size,
                              "%s is not a PLINK 1 .bed file: it is the one byte %02x, "
                              "not 6c 1b 01", bed->path, head[0]);
        return plink_fail(TALVO_PLINK_CORRUPT, message, size,
                          "%s is not a PLINK 1 .bed file: it starts with the bytes "
                          "%02x %02x, not 6c 1b", bed->path, head[0], head[1]);
    }
    if (have < 3)
        return plink_fail(TALVO_PLINK_CORRUPT, message, size,
                          "%s is truncated: %lld byte%s, fewer than the 3 header bytes "
                          "(6c 1b 01) of a PLINK 1 .bed file", bed->path, (long long)have,
                          have == 1 ? "" : "s");
    if (head[2] == 0x00)
        return plink_fail(TALVO_PLINK_CORRUPT, message, size,
                          "%s is individual-major (mode byte 00); only SNP-major "
                          ".bed files (mode byte 01, as PLINK 1.9 writes them) can be "
                          "read: convert it with plink --bfile %s --make-bed --out NEW",
                          bed->path, prefix);
    if (head[2] != 0x01)
        return plink_fail(TALVO_PLINK_CORRUPT, message, size,
                          "%s has the mode byte %02x where a PLINK 1 .bed file has 01 "
                          "(SNP-major)", bed->path, head[2]);
    /* The size must match exactly, because the .bed itself does not record its counts. For 5
       individuals and 3 markers a row takes (5 + 3) / 4 = 2 bytes, so the file must have 3 + 3 x 2
       = 9. */
    const int64_t want = 3 + m * bed->bytes_per_marker;
    if (have != want)
        return plink_fail(TALVO_PLINK_CORRUPT, message, size,
                          "%s has %lld bytes, but %lld individuals (.fam) and %lld "
                          "markers (.bim) need 3 + %lld x %lld = %lld: %s",
                          bed->path, (long long)have, (long long)n, (long long)m,
                          (long long)m, (long long)bed->bytes_per_marker, (long long)want,
                          have < want ? "the .bed is truncated, or the .fam or .bim "
                                        "has lines that do not belong to it"
                                      : "the .fam or .bim does not match it (lines "
                                        "missing?), or the .bed has extra bytes");
    return TALVO_PLINK_OK;
}

/* Opens the .bed and checks its header and size; on success bed->fd is open. */
static int open_bed(const char *prefix, int64_t n, int64_t m, bed_file *bed,
                    char *message, size_t size) {
    /* The counts and the name are checked before the file is opened, so a failure up to here
       leaves no descriptor to close. */
    int status = check_counts(n, m, message, size);
    if (status == TALVO_PLINK_OK)
        status = plink_file_name(prefix, ".bed", bed->path, message, size);
    if (status != TALVO_PLINK_OK)
        return status;
    bed->fd = open(bed->path, O_RDONLY | O_CLOEXEC);
    if (bed->fd < 0)
        return plink_fail_errno(errno, "open", bed->path, message, size);
    /* Rounds up to whole bytes: 4 individuals take 1 byte, 5 take 2. check_header needs it for the
       expected size, so it is set first. */
    bed->bytes_per_marker = (n + 3) / 4;

    struct stat info;
    /* Looks at the open descriptor rather than the path, so the type and size belong to the very
       file that is read. A folder can be opened with O_RDONLY and is refused here. */
    if (fstat(bed->fd, &info) != 0)
        status = plink_fail_errno(errno, "read", bed->path, message, size);
    else if (!S_ISREG(info.st_mode))
        status = plink_fail(TALVO_PLINK_IO_ERROR, message, size,
                            "%s is not a regular file", bed->path);
    else
        status = check_header(bed, prefix, (int64_t)info.st_size, n, m, message, size);
    /* On failure the descriptor is closed here, so callers close it only after TALVO_PLINK_OK. */
    if (status != TALVO_PLINK_OK)
        close(bed->fd);
    return status;
}

/* Runs the same checks that talvo_plink_decode makes on opening, then closes the file without
   reading any marker. */
int talvo_plink_check_bed(const char *prefix, int64_t n_individuals, int64_t n_markers,
                          char *message, size_t message_size) {
    bed_file bed;
    int status = open_bed(prefix, n_individuals, n_markers, &bed, message, message_size);
    if (status == TALVO_PLINK_OK)
        close(bed.fd);
    return status;
}

/* Stops at the first index outside 0 to limit - 1. Order and duplicates are not restricted, and
   with count 0 the array is not looked at, so it may be NULL. */
static int check_indices(const int64_t *index, int64_t count, int64_t limit,
                         const char *what, char *message, size_t size) {
    for (int64_t r = 0; r < count; ++r)
        if (index[r] < 0 || index[r] >= limit)
            return plink_fail(TALVO_PLINK_BAD_ARGUMENT, message, size,
                              "%s index %lld (0-based) is out of range: there are %lld",
                              what, (long long)index[r], (long long)limit);
    return TALVO_PLINK_OK;
}

/* Reads the markers selected[0..count) into buf, one marker after another,
 * one pread per run of consecutive markers. */
static int read_markers(const bed_file *bed, const int64_t *selected, int64_t count,
                        uint8_t *buf, char *message, size_t size) {
    const int64_t bpm = bed->bytes_per_marker;
    for (int64_t j = 0; j < count;) {
        int64_t run = 1;
        /* A run grows while each index is one more than the last. With 10 bytes per marker, {7, 8,
           9, 2} becomes a read of 30 bytes at offset 73 and one of 10 bytes at 23. A duplicate
           ends a run, so {4, 4, 5} reads marker 4 twice and fills both places in buf. */
        while (j + run < count && selected[j + run] == selected[j] + run)
            ++run;
        int status = read_exactly(bed, buf + j * bpm, run * bpm, 3 + selected[j] * bpm,
                                  message, size);
        if (status != TALVO_PLINK_OK)
            return status;
        j += run;
    }
    return TALVO_PLINK_OK;
}

/* What stays the same over all batches of one decode call. It borrows the caller's arrays and
   frees nothing. */
typedef struct decode_job {
    plink_selection individuals;
    /* File indices of the markers, already checked against the file's marker count; read_markers
       turns them into offsets unchecked. */
    const int64_t *markers;
    /* The number of selected markers, not of markers in the file. */
    int64_t n_markers;
    int count;
    plink_output out;
    /* Where the allele choice of each selected marker is reported, or NULL if the caller does not
       want it. */
    uint8_t *counted_a2;
} decode_job;

/* Reads and decodes the selected markers, batch markers at a time. The
 * per-marker allele choice goes to counts_a2 (batch entries). */
static int decode_markers(const bed_file *bed, const plink_tables *tables,
                          const decode_job *job, uint8_t *buf, uint8_t *counts_a2,
                          int64_t batch, char *message, size_t size) {
    const int64_t bpm = bed->bytes_per_marker;
    for (int64_t k = 0; k < job->n_markers; k += batch) {
        /* The last batch may be smaller: 40 markers in batches of 16 go as 16, 16 and 8. */
        const int64_t take = job->n_markers - k < batch ? job->n_markers - k : batch;
        int status = read_markers(bed, job->markers + k, take, buf, message, size);
        if (status != TALVO_PLINK_OK)
            return status;
        for (int64_t j = 0; j < take; ++j) {
            /* The raw rows are examined before decoding because plink_decode_block takes the
               choice as input. When A1 is counted the entry is 0 and the row is not examined. */
            counts_a2[j] = job->count == TALVO_PLINK_COUNT_MINOR &&
                           plink_minor_is_a2(tables, buf + j * bpm, job->individuals);
            if (job->counted_a2 != NULL)
                job->counted_a2[k + j] = counts_a2[j];
        }
        plink_block block = {buf, bpm, counts_a2, take};
        /* A copy, so that each batch's offset is taken from the start of the output and not added
           to the previous one. With k = 16 and 100 individuals, a marker-major batch starts at
           element 1600 and an individual-major one at element 16. */
        plink_output at = job->out;
        at.codes += k * at.column_step;
        /* NULL means that no mask is wanted; adding an offset would hide that from the decoder. */
        if (at.mask != NULL)
            at.mask += k * at.column_step;
        plink_decode_block(tables, &block, job->individuals, at);
    }
    return TALVO_PLINK_OK;
}

int talvo_plink_decode(const char *prefix, int64_t n_individuals, int64_t n_markers,
                       const int64_t *individuals, int64_t n_selected_individuals,
                       const int64_t *markers, int64_t n_selected_markers, int count,
                       int layout, int32_t missing_code, int32_t *codes, uint8_t *mask,
                       uint8_t *counted_a2, char *message, size_t message_size) {
    char *const msg = message;
    const size_t size = message_size;
    if (count != TALVO_PLINK_COUNT_A1 && count != TALVO_PLINK_COUNT_MINOR)
        return plink_fail(TALVO_PLINK_BAD_ARGUMENT, msg, size, "unknown allele count %d", count);
    if (layout != TALVO_PLINK_INDIVIDUAL_MAJOR && layout != TALVO_PLINK_MARKER_MAJOR)
        return plink_fail(TALVO_PLINK_BAD_ARGUMENT, msg, size, "unknown layout %d", layout);
    /* No index list means everyone in file order; whatever count the caller gave is replaced. */
    if (individuals == NULL)
        n_selected_individuals = n_individuals;
    /* codes may be NULL only when the selection is empty in one direction, as nothing is then
       written. */
    if (n_selected_individuals < 0 || n_selected_markers < 0 ||
        (n_selected_markers > 0 && markers == NULL) ||
        (n_selected_individuals > 0 && n_selected_markers > 0 && codes == NULL))
        return plink_fail(TALVO_PLINK_BAD_ARGUMENT, msg, size,
                          "no room given for %lld x %lld codes",
                          (long long)n_selected_individuals, (long long)n_selected_markers);

    bed_file bed;
    int status = open_bed(prefix, n_individuals, n_markers, &bed, msg, size);
    if (status != TALVO_PLINK_OK)
        return status;
    /* Without an index list the count passed is 0, so NULL is never read. From here on errors are
       carried in status instead of returned, because bed.fd is open and has to reach the close at
       the end. */
    status = check_indices(individuals, individuals ? n_selected_individuals : 0,
                           n_individuals, "individual", msg, size);
    if (status == TALVO_PLINK_OK)
        status = check_indices(markers, n_selected_markers, n_markers, "marker", msg, size);

    /* All start as NULL so that the frees at the end work on every path, including a failed index
       check or allocation. */
    plink_tables *tables = NULL;
    uint8_t *buf = NULL, *counts_a2 = NULL;
    int64_t batch = 0;
    if (status == TALVO_PLINK_OK && n_selected_markers > 0) {
        /* With no individuals a row has 0 bytes; using 1 avoids dividing by zero and asking for an
           empty buffer. */
        const int64_t bpm = bed.bytes_per_marker > 0 ? bed.bytes_per_marker : 1;
        /* For 100000 individuals a row is 25000 bytes and a batch 4194304 / 25000 = 167 markers.
           For 2000000 it is 500000 bytes, which would give 8, so the minimum of 16 applies and the
           buffer grows to 8000000 bytes. */
        batch = READ_BATCH / bpm < MIN_BATCH ? MIN_BATCH : READ_BATCH / bpm;
        if (batch > n_selected_markers)
            batch = n_selected_markers;
        tables = malloc(sizeof *tables);
        buf = malloc((size_t)(batch * bpm));
        counts_a2 = malloc((size_t)batch);
        if (tables == NULL || buf == NULL || counts_a2 == NULL)
            status = plink_fail(TALVO_PLINK_NO_MEMORY, msg, size,
                                "out of memory for a read buffer of %lld bytes",
                                (long long)(batch * bpm));
    }
    if (status == TALVO_PLINK_OK && n_selected_markers > 0) {
        plink_tables_init(tables, missing_code);
        decode_job job;
        job.individuals.index = individuals;
        job.individuals.count = n_selected_individuals;
        job.markers = markers;
        job.n_markers = n_selected_markers;
        job.count = count;
        job.out.codes = codes;
        job.out.mask = mask;
        /* row_step is the distance between individuals and column_step that between markers. For 3
           individuals and 2 markers, individual i of marker j lands at j * 3 + i when marker-major
           and at i * 2 + j when individual-major. */
        job.out.row_step = layout == TALVO_PLINK_MARKER_MAJOR ? 1 : n_selected_markers;
        job.out.column_step = layout == TALVO_PLINK_MARKER_MAJOR ? n_selected_individuals : 1;
        job.counted_a2 = counted_a2;
        status = decode_markers(&bed, tables, &job, buf, counts_a2, batch, msg, size);
    }
    free(counts_a2);
    free(buf);
    free(tables);
    close(bed.fd);
    return status;
}
