/* talvo_data: the native data layer of the R and Python packages.
 *
 * One C API under both packages: open genotype sources (PLINK 1 filesets),
 * read their tables, select individuals and markers, resolve regions
 * (tables, BED files, windows) to marker indices, decode genotypes, check
 * codes and weights the kernel library's way, settle missing calls, and
 * compute the three kernels from in-memory codes or straight from a source.
 * The packages keep only the conversion of their own types; every message
 * is written here, in its final wording, in the host's dialect (R or
 * Python), so that both packages say the same thing.
 *
 * Conventions, for every function below:
 * - A function returns TALVO_OK (0) or one of the statuses below; on failure
 *   it fills *status (when status is not NULL) with that code and a one-line
 *   message, valid UTF-8 (bytes of a file that are not UTF-8 are shown
 *   escaped, \xff). On success status->code is TALVO_OK and the message "".
 *   Accessors that cannot fail return their value instead.
 * - Indices passed in and out are 0-based and int64, in every dialect. The
 *   dialect only decides how positions are written in messages (Python
 *   0-based, R 1-based) and how arguments are named there.
 * - Memory: the caller owns what it passes in and every output buffer it
 *   provides (the kernel matrix, codes, report arrays); objects made here
 *   (talvo_source, talvo_regions) are freed by their own function, and
 *   pointers into them (columns, marker lists) live as long as the object.
 *   Nothing made here keeps a pointer to the caller's memory after a call.
 * - Threads: every function may run on several threads at once, on the same
 *   source or regions object too (they are not changed by the calls that
 *   read them); only their free functions must be the last call on them.
 * - Long work (decoding many markers, kernels) polls host->cancel and
 *   host->interrupted between blocks of work and stops within about a
 *   second with TALVO_INTERRUPTED, freeing what it holds. A single call of
 *   the kernel library's three functions (talvo.h) cannot be interrupted.
 */
#ifndef TALVO_DATA_H
#define TALVO_DATA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TALVO_DATA_BUILDING_SHARED) && defined(__GNUC__)
#define TALVO_DATA_API __attribute__((visibility("default")))
#else
#define TALVO_DATA_API
#endif

/* Raised when a function, struct or meaning below changes; the packages
 * compare it with the value they were written for. */
#define TALVO_DATA_API_VERSION 2
TALVO_DATA_API int32_t talvo_data_api_version(void);

/* ------------------------------------------------------------------------
 * Statuses, and the error class each package turns them into. */
enum {
    TALVO_OK = 0,
    TALVO_NOT_FOUND = 1,   /* a file does not exist: FileNotFoundError / talvo_not_found */
    TALVO_IO = 2,          /* it cannot be opened or read, or is no regular file: OSError */
    TALVO_FORMAT = 3,      /* a damaged or invalid file: PlinkFormatError / talvo_format_error */
    TALVO_VALUE = 4,       /* an argument or genotype value refused: ValueError */
    TALVO_KEY = 5,         /* an unknown id or chromosome: KeyError */
    TALVO_INDEX = 6,       /* an index out of range: IndexError */
    TALVO_TYPE = 7,        /* an argument of the wrong kind: TypeError */
    TALVO_MEMORY = 8,      /* out of memory: MemoryError */
    TALVO_INTERRUPTED = 9, /* stopped by host->cancel or host->interrupted */
    TALVO_CHANGED = 10     /* a file changed since the source was opened */
};

#define TALVO_MESSAGE_SIZE 1024

typedef struct talvo_status {
    int32_t code;
    char message[TALVO_MESSAGE_SIZE];
} talvo_status;

/* ------------------------------------------------------------------------
 * The host: who calls, in which words, on how many threads, and how to
 * stop. A NULL host means the Python dialect, one thread, no interrupt. */
enum {
    TALVO_DIALECT_PYTHON = 0, /* positions 0-based; arguments as missing="mean" */
    TALVO_DIALECT_R = 1       /* positions 1-based; arguments as missing = "mean" */
};

typedef struct talvo_host {
    int32_t dialect;
    int32_t threads;                /* worker threads for long work (>= 1; 0 means 1) */
    const volatile int32_t *cancel; /* NULL, or set non-zero (from any thread) to stop;
                                       read with an atomic load, so a C11 atomic_store
                                       or __atomic_store_n from another thread is no
                                       data race */
    int32_t (*interrupted)(void *context); /* NULL, or polled on the calling thread
                                       between blocks of work, about every 0.1 s;
                                       non-zero stops */
    void *context;
} talvo_host;

/* ------------------------------------------------------------------------
 * Columns: how tables go in and out. */
enum {
    TALVO_COLUMN_INT64 = 0,
    TALVO_COLUMN_DOUBLE = 1,
    TALVO_COLUMN_TEXT = 2
};

typedef struct talvo_column {
    const char *name;        /* the column's name (out); may be NULL (in) */
    int32_t kind;            /* TALVO_COLUMN_* */
    int64_t length;          /* cells */
    const int64_t *int64s;   /* kind INT64: length values */
    const double *doubles;   /* kind DOUBLE: length values */
    const char *text;        /* kind TEXT: length NUL-terminated UTF-8 strings, one
                                after another */
    int64_t text_bytes;      /* kind TEXT: bytes of text, the NULs included */
    const char *const *strings; /* kind TEXT, in only: one pointer per cell instead
                                of text (either may be given; strings wins) */
    const uint8_t *missing;  /* NULL, or one byte per cell, 1 where it is missing
                                (NA); the value there is not read */
} talvo_column;

/* ------------------------------------------------------------------------
 * Sources of genotypes. A source holds its files open and gives, for any
 * markers, their packed rows: (individuals + 3) / 4 bytes per marker, four
 * calls to a byte, lowest bits first, 00 = two copies of allele 1 (the
 * .bim's A1, column 5), 01 = missing, 10 = one copy, 11 = none.
 *
 * Tables: TALVO_TABLE_INDIVIDUALS and TALVO_TABLE_MARKERS. Every source's
 * individuals table has the text column "id"; its markers table has
 * "chromosome" and "id" (text), "position" (int64), "A1" and "A2" (text).
 * A PLINK fileset's tables are those of its .fam (family, id, father,
 * mother: text; sex: int64; phenotype: double, missing where "NA") and its
 * .bim (chromosome, id: text; cM: double; position: int64; A1, A2: text). */
enum { TALVO_TABLE_INDIVIDUALS = 0, TALVO_TABLE_MARKERS = 1 };

typedef struct talvo_source talvo_source;

/* Opens the PLINK 1 fileset prefix.bed/.bim/.fam (a prefix ending in .bed,
 * .bim or .fam, naming an existing file, stands for its fileset). Refuses
 * before blocking on it anything that is not a regular file (a FIFO: IO), a
 * prefix that is a folder (NOT_FOUND, saying so), and (FORMAT, naming file
 * and line) a .fam or .bim line with other than 6 fields, a control
 * character, a carriage return that does not end its line (CR LF is fine),
 * text that is not UTF-8 (the bytes shown escaped), a sex that is not a
 * whole number, a phenotype or cM that is not a decimal number (the
 * phenotype may be NA), a position that is not a whole number from 0 to
 * 2147483647, more than 2147483647 lines; a .bed whose magic bytes, mode
 * (SNP-major, 01) or size do not match the tables. Blank lines are skipped.
 * The three files stay open, stamped (device, inode, size, modification
 * time), until talvo_source_close. */
TALVO_DATA_API int talvo_open_plink(const char *prefix, const talvo_host *host,
                                    talvo_source **source, talvo_status *status);

/* VCF and BCF files, read through htslib: how odd records are read
 * (talvo_vcf_options; NULL, or all fields 0, means every default). */
enum {
    TALVO_HAPLOID_HOMOZYGOUS = 0, /* a haploid call "0" as 0/0, "1" as 1/1 (plink2's reading) */
    TALVO_HAPLOID_MISSING = 1,    /* a haploid call is missing */
    TALVO_HAPLOID_ERROR = 2       /* refused (FORMAT, naming record and sample) */
};
enum {
    TALVO_MULTIALLELIC_ERROR = 0, /* a site with 2 or more ALT alleles is refused (FORMAT,
                                     naming the record, offering "skip" and bcftools norm -m-) */
    TALVO_MULTIALLELIC_SKIP = 1   /* such records are left out of the markers table
                                     (talvo_source_skipped_records counts them) */
};
enum {
    TALVO_WITHOUT_GT_MISSING = 0, /* a record whose FORMAT has no GT: every call missing
                                     (plink2's reading) */
    TALVO_WITHOUT_GT_ERROR = 1    /* refused (FORMAT, naming the record) */
};
enum {
    TALVO_MISSING_IDS_MADE_UP = 0, /* id "." becomes CHROM:POS:REF:ALT (plink2's
                                      --set-missing-var-ids @:#:$r:$a) */
    TALVO_MISSING_IDS_KEPT = 1     /* id "." stays "." */
};
typedef struct talvo_vcf_options {
    int32_t haploid;      /* TALVO_HAPLOID_* */
    int32_t multiallelic; /* TALVO_MULTIALLELIC_* */
    int32_t without_gt;   /* TALVO_WITHOUT_GT_* */
    int32_t missing_ids;  /* TALVO_MISSING_IDS_* */
} talvo_vcf_options;

/* Opens a VCF (plain, bgzipped or gzipped) or BCF file, known by its
 * contents. Only GT is read: a call's code counts ALT copies, phased or not;
 * "./.", "." and half calls ("./1", "1/.") are missing; in the packed rows ALT
 * is allele 1 and REF allele 2, so TALVO_COUNT_A1 counts ALT copies. The
 * individuals table is the samples (text column "id"); the markers table has
 * chromosome, id (text), position (int64, POS), A1 (ALT; "." for a site
 * without ALT) and A2 (REF), one row per record kept, in file order.
 *
 * Opening reads the header and every record once, checking every call, and
 * notes where each record starts, so that later reads (regions, any set of
 * markers) seek straight to their records and decode only those; no index is
 * needed for that. A gzipped file that is not bgzipped cannot be sought in:
 * every read streams it from its start (bgzip it, or convert it to BCF:
 * bcftools view -Ob). An index beside the file (FILE.csi, or FILE.tbi for a
 * VCF) is stamped with it; one older than the file (by whole seconds, as
 * htslib compares them) is refused, naming both (index it again: bcftools
 * index -f FILE).
 *
 * Refused before blocking on it: anything that is not a regular file (IO:
 * a FIFO, a folder); NOT_FOUND: no such file. FORMAT, naming the file and the
 * line (VCF) or record number (BCF): not a VCF or BCF (no ##fileformat
 * line), no #CHROM line, no samples, a record line with more or fewer
 * columns than the #CHROM line, a POS that is not a whole number, a bgzip
 * block cut short or corrupt, a bgzipped file without its end-of-file block,
 * a call of ploidy above 2, an allele index beyond the record's ALT alleles,
 * and the odd records the options refuse. INTERRUPTED as host says. The file
 * and its index stay open, stamped, until talvo_source_close; every read and
 * talvo_source_check refuses them (CHANGED, naming the file) once either was
 * changed or replaced. htslib's own messages to stderr are turned off (its
 * failures come back worded here). */
TALVO_DATA_API int talvo_open_vcf(const char *path, const talvo_vcf_options *options,
                                  const talvo_host *host, talvo_source **source,
                                  talvo_status *status);

/* Records left out when the source was opened (a VCF/BCF under
 * TALVO_MULTIALLELIC_SKIP); 0 for every other source. */
TALVO_DATA_API int64_t talvo_source_skipped_records(const talvo_source *source);

TALVO_DATA_API void talvo_source_close(talvo_source *source); /* NULL is fine */

TALVO_DATA_API int64_t talvo_source_individuals(const talvo_source *source);
TALVO_DATA_API int64_t talvo_source_markers(const talvo_source *source);
/* "plink", "vcf" or "bcf"; and the path the source was opened with (the
 * prefix, for PLINK). */
TALVO_DATA_API const char *talvo_source_format(const talvo_source *source);
TALVO_DATA_API const char *talvo_source_path(const talvo_source *source);

/* The columns of a table, in order: *columns points to *count columns owned
 * by the source. */
TALVO_DATA_API int talvo_source_table(const talvo_source *source, int32_t table,
                                      const talvo_column **columns, int32_t *count,
                                      talvo_status *status);

/* A text token that names the files as they were when the source was opened
 * (device, inode, size, modification time in ns of each, and the host), for
 * another process to check the files it opens against: at most
 * TALVO_STAMP_SIZE bytes with its NUL. */
#define TALVO_STAMP_SIZE 512
TALVO_DATA_API int talvo_source_stamp(const talvo_source *source, char *stamp, size_t size,
                                      talvo_status *status);

/* CHANGED, naming the file, when a file of the source was changed or
 * replaced (its path now names another file) since it was opened; and, with
 * expected not NULL, when the files opened are not those of the stamp
 * expected (the device is compared only on the host that wrote it). */
TALVO_DATA_API int talvo_source_check(const talvo_source *source, const char *expected,
                                      talvo_status *status);

/* ------------------------------------------------------------------------
 * Choosing individuals and markers. */

/* The 0-based indices of the ids (a TEXT column, none missing) in the id
 * column of the table, into indices[0..ids->length): KEY naming the unknown
 * ones, VALUE naming a wanted id that the table holds more than once. */
TALVO_DATA_API int talvo_find_ids(const talvo_source *source, int32_t table,
                                  const talvo_column *ids, int64_t *indices,
                                  const talvo_host *host, talvo_status *status);

/* Rows of a table chosen by `choice`, into indices (room for choice->length
 * entries; *count gets how many were written):
 *   INT64 / DOUBLE  indices, 0-based (whole numbers; INDEX when out of range)
 *   TEXT            ids, as talvo_find_ids
 * and, with as_mask set, an INT64 column of 0/1 (a logical vector, a boolean
 * mask) with one value per row of the table: the rows where it is 1. No cell
 * may be missing. Messages name the choice as the argument "individuals" or
 * "markers" (by the table). */
TALVO_DATA_API int talvo_select(const talvo_source *source, int32_t table,
                                const talvo_column *choice, int32_t as_mask,
                                int64_t *indices, int64_t *count,
                                const talvo_host *host, talvo_status *status);

/* Individuals and markers of a source: indices into its tables, in the
 * order wanted (repeats allowed for markers); NULL for all, in order. */
typedef struct talvo_selection {
    const int64_t *individuals;
    int64_t n_individuals;   /* ignored when individuals is NULL */
    const int64_t *markers;
    int64_t n_markers;       /* ignored when markers is NULL */
} talvo_selection;

/* ------------------------------------------------------------------------
 * Decoding. */
enum {
    TALVO_COUNT_A1 = 0,   /* copies of allele 1 (PLINK's --recode A with --keep-allele-order) */
    TALVO_COUNT_MINOR = 1 /* copies of the marker's minor allele among the selected
                             individuals' calls; allele 1 when tied */
};
enum {
    TALVO_INDIVIDUAL_MAJOR = 0, /* element i * markers + k: the kernel library's layout */
    TALVO_MARKER_MAJOR = 1      /* element k * individuals + i: an R matrix */
};

/* The selected genotypes as int32 codes (0, 1, 2 copies of the counted
 * allele) in the layout, missing_code where a call is missing; mask (NULL,
 * or one byte per code) 1 where missing; counted_allele2 (NULL, or one byte
 * per selected marker) 1 where the codes count allele 2. Reads only the
 * selected markers' bytes, through the open files; CHANGED when the files
 * changed since the source was opened, also while they were read. */
TALVO_DATA_API int talvo_decode(talvo_source *source, const talvo_selection *selection,
                                int32_t count, int32_t layout, int32_t missing_code,
                                int32_t *codes, uint8_t *mask, uint8_t *counted_allele2,
                                const talvo_host *host, talvo_status *status);

/* Missing calls among the selection: per selected marker (NULL, or one
 * int64 each) and per selected individual (NULL, or one each). */
TALVO_DATA_API int talvo_count_missing(talvo_source *source, const talvo_selection *selection,
                                       int64_t *per_marker, int64_t *per_individual,
                                       const talvo_host *host, talvo_status *status);

/* ------------------------------------------------------------------------
 * Chromosomes and regions. Positions are 1-based and inclusive, as in a
 * .bim file. */

/* A chromosome name as PLINK reads it, so that "chr22" (UCSC) finds "22":
 * surrounding white space and a "chr" prefix in any case go, the rest is
 * upper-cased, leading zeros go from an all-digit name ("01" -> "1",
 * "00" -> "0", but "01p" -> "01P": a contig name is no number), then X, Y,
 * XY, M, MT become 23, 24, 25, 26, 26. Written into key (size bytes with
 * its NUL; VALUE when it does not fit, or label is not UTF-8). */
TALVO_DATA_API int talvo_chromosome_key(const char *label, char *key, size_t size,
                                          talvo_status *status);

/* Regions resolved against a source's markers: per region its chromosome
 * (as given), start, end, name, and the indices of its markers (file order);
 * for a region without markers, why. A region holds every marker of its
 * chromosome (compared by talvo_chromosome_key) whose position lies in
 * [start, end]. */
typedef struct talvo_regions talvo_regions;

/* From columns. chromosome: TEXT, INT64 or DOUBLE (whole numbers, written
 * as integers); start, end: INT64 as they are, DOUBLE holding whole numbers,
 * or TEXT holding plain decimal integers ("100"; not "+5", "1_000", "1e5",
 * "100.0"), beyond every position allowed (kept at the int64 limit); name:
 * NULL, or TEXT (missing or "" gets the default name "chromosome:start-end").
 * Refused (VALUE, naming the row): a missing chromosome, start or end, end
 * before start, no rows. table: what messages call the table, NULL for the
 * host's regions argument (regions, 'regions'), whose rows they name by
 * number ("'regions' row 1: ..."); a name given (a one-row table the caller
 * calls, say, "'markers' as a region") stands for the row as it is. */
TALVO_DATA_API int talvo_regions_from_columns(const talvo_source *source,
                                              const talvo_column *chromosome,
                                              const talvo_column *start,
                                              const talvo_column *end,
                                              const talvo_column *name,
                                              const char *table,
                                              const talvo_host *host,
                                              talvo_regions **regions, talvo_status *status);

/* From a BED file (plain, gzip, bzip2 or xz, known by its first bytes):
 * chromosome, start, end (0-based, half-open: BED start s and end e cover
 * positions s+1..e), an optional 4th column name ("." for none). Blank
 * lines, comments (#) and track and browser lines are skipped, indented or
 * not; a line with tabs is split at them, any other at runs of spaces.
 * Refused (FORMAT, naming file and line): fewer than 3 fields, a start or
 * end that is not plain decimal digits, end not after start, text that is
 * not UTF-8, no regions. */
TALVO_DATA_API int talvo_regions_from_bed(const talvo_source *source, const char *path,
                                          const talvo_host *host, talvo_regions **regions,
                                          talvo_status *status);

/* Sliding windows along each chromosome, chromosomes in the order of their
 * first marker in the file, each one's markers in position order (ties in
 * file order). window and step: whole numbers of at least 1 (VALUE
 * otherwise; a package whose step defaults to the window passes the window).
 *   TALVO_UNIT_MARKERS  window k holds markers k*step .. k*step + window - 1
 *                       of the chromosome, the last one cut at its end; no
 *                       window starts after the first that reaches the end;
 *                       start and end are its first and last positions.
 *   TALVO_UNIT_BP       window k spans [p0 + k*step, p0 + k*step + window - 1]
 *                       from the chromosome's first position p0, for every
 *                       start up to its last position; windows without
 *                       markers are left out.
 * Names "chromosome:start-end". VALUE for a source without markers. */
enum { TALVO_UNIT_MARKERS = 0, TALVO_UNIT_BP = 1 };
TALVO_DATA_API int talvo_regions_windows(const talvo_source *source, double window,
                                         double step, int32_t unit, const talvo_host *host,
                                         talvo_regions **regions, talvo_status *status);

TALVO_DATA_API void talvo_regions_free(talvo_regions *regions); /* NULL is fine */

TALVO_DATA_API int64_t talvo_regions_count(const talvo_regions *regions);

/* The regions as a table owned by the regions object: chromosome (TEXT, as
 * given), start, end (INT64), name (TEXT), markers (INT64, how many),
 * empty (INT64: 0 for a region with markers, TALVO_EMPTY_* otherwise),
 * reason (TEXT, missing where the region has markers: "the fileset has no
 * chromosome '7' (it has '1', '2', ...)" or "no marker of the fileset lies
 * in it"). */
enum { TALVO_EMPTY_NO_CHROMOSOME = 1, TALVO_EMPTY_NO_MARKER = 2 };
TALVO_DATA_API int talvo_regions_table(const talvo_regions *regions,
                                       const talvo_column **columns, int32_t *count,
                                       talvo_status *status);

/* The marker indices of every region, one list after another: region r's
 * are indices[offsets[r] .. offsets[r + 1]), offsets has count + 1 entries. */
TALVO_DATA_API int talvo_regions_markers(const talvo_regions *regions,
                                         const int64_t **indices, const int64_t **offsets,
                                         talvo_status *status);

/* ------------------------------------------------------------------------
 * Kernels. Both entry points take the same options and fill the same
 * report; the kernel (n x n doubles, n the individuals given or selected)
 * goes into the caller's buffer, written in full, which a scan may reuse. */
enum {
    TALVO_KERNEL_IBS = 0,
    TALVO_KERNEL_WEIGHTED_IBS = 1,
    TALVO_KERNEL_INTERACTION = 2
};
/* Missing calls:
 *   ERROR     refused; the message offers "pairwise" first, then "mean", "drop"
 *   MEAN      each filled with its marker's called codes' mean rounded to the
 *             nearest code, ties to the larger: floor((2s + c) / (2c)) for the
 *             sum s of the c called codes (VALUE for a marker without calls)
 *   DROP      markers with any missing call left out (VALUE when none is left)
 *   PAIRWISE  each pair uses the markers called in both. IBS: the library's
 *             terms over those M_ij markers, x 0.5 / M_ij, NaN for M_ij = 0;
 *             the diagonal 1.0, NaN for an individual without any call.
 *             Weighted: numerator and weight total over those markers, each
 *             added in marker order; derived weights from the called
 *             individuals (missing calls count 0), alpha = sqrt(2M) with M
 *             the markers used. Interaction: S and Q over those markers in
 *             the library's order (the library's value for the codes with
 *             missing calls set to 0), the diagonal as any pair. */
enum {
    TALVO_MISSING_ERROR = 0,
    TALVO_MISSING_MEAN = 1,
    TALVO_MISSING_DROP = 2,
    TALVO_MISSING_PAIRWISE = 3
};
/* Called codes (in-memory codes): GENOTYPE refuses codes outside 0, 1, 2
 * (counting them and naming the first); ANY passes any int32 to the library
 * as it is. PAIRWISE counts the markers called in both from genotype codes:
 * with ANY it is refused (VALUE). A source's codes are 0, 1, 2: the field is
 * not read for them. */
enum { TALVO_CODES_GENOTYPE = 0, TALVO_CODES_ANY = 1 };
/* Derived weights that cannot be derived (a column sum, in the library's
 * wrapping 32-bit arithmetic, of 0 or less or beyond 2^31 - 1): ERROR
 * refuses the call naming the markers; LEAVE_OUT leaves those markers out
 * (recorded in the report), VALUE when none is left. */
enum { TALVO_UNDERIVABLE_ERROR = 0, TALVO_UNDERIVABLE_LEAVE_OUT = 1 };

/* Messages name these settings as the packages' arguments: missing =
 * "error" | "pairwise" | "mean" | "drop", codes = "genotype" | "any", count =
 * "A1" | "minor", underivable = "error" | "leave_out" (written missing="mean"
 * in the Python dialect, missing = "mean" in R's), and the genotypes G. */
typedef struct talvo_kernel_options {
    int32_t kernel;          /* TALVO_KERNEL_* */
    int32_t missing;         /* TALVO_MISSING_* */
    int32_t codes;           /* TALVO_CODES_* (in-memory codes) */
    int32_t count;           /* TALVO_COUNT_* (sources) */
    const double *weights;   /* weighted: NULL derives them; else one per marker given
                                or selected: finite, >= 0, with a positive total as
                                double additions in marker order over the markers used */
    int32_t underivable;     /* TALVO_UNDERIVABLE_* (derived weights) */
} talvo_kernel_options;

/* How each marker was used (talvo_kernel_report.marker_use). */
enum {
    TALVO_MARKER_USED = 0,
    TALVO_MARKER_DROPPED = 1, /* missing = DROP */
    TALVO_MARKER_LEFT_OUT = 2 /* its weight could not be derived (LEAVE_OUT) */
};

/* What a kernel call did. The arrays are the caller's, each NULL or with
 * one entry per marker given or selected; the counts are always written.
 * They are complete when a call is refused for its missing calls or its
 * weights, so that the package can say more than the message does. */
typedef struct talvo_kernel_report {
    int64_t *missing_calls;   /* missing calls per marker */
    int32_t *fill_codes;      /* MEAN: the code each missing call got; -1 where none */
    uint8_t *marker_use;      /* TALVO_MARKER_* */
    double *weights;          /* weighted: the weight used, 0.0 where the marker was not */
    uint8_t *counted_allele2; /* sources: 1 where the codes count allele 2 */
    int64_t total_missing;    /* missing calls in all */
    int64_t markers_with_missing;
    int64_t markers_used;
    double weight_total;      /* weighted: the total the kernel divided by (not PAIRWISE) */
    int32_t path;             /* which copy of the kernel engine's counting code ran (for
                                 tests and benchmarks; the library's path numbers), 0 where
                                 the library's own function computed the kernel */
    int32_t threads;          /* threads that took part */
} talvo_kernel_report;

/* In-memory genotypes: n x m int32 codes in the layout (TALVO_INDIVIDUAL_
 * MAJOR: element i * m + k, the library's; TALVO_MARKER_MAJOR: k * n + i, an
 * R matrix n x m, read as it is), and which calls are missing: mask (NULL,
 * or n x m bytes in the same layout, 1 = missing) and/or, with
 * use_missing_code set, every code equal to missing_code (R's NA_integer_).
 * The values under a missing call are not read. Labels (NULL, or TEXT
 * columns of m and n cells) name markers and individuals in messages. */
typedef struct talvo_genotypes {
    const int32_t *codes;
    int64_t individuals;
    int64_t markers;
    const uint8_t *mask;
    int32_t use_missing_code;
    int32_t missing_code;
    const talvo_column *marker_labels;
    const talvo_column *individual_labels;
    int32_t layout;          /* TALVO_INDIVIDUAL_MAJOR (0) or TALVO_MARKER_MAJOR */
} talvo_genotypes;

/* The kernel of in-memory codes: checks (codes, weights, derivability: all
 * the library's way) and settles the missing calls, with the same bits in
 * every case as the library's function on the codes the policy makes.
 * Codes 0..2 whose missing calls are filled or whose markers with missing
 * calls are dropped, and PAIRWISE, go to the kernel engine, which packs
 * blocks of markers straight from the caller's array (memory: the kernel
 * and a few blocks, no copy of the codes). The library's function computes
 * the rest, where it is the faster: codes without a missing call (read as
 * they are when individual-major, else transposed into a copy for it), the
 * interaction kernel of more than 2^25 markers, and codes = ANY (copied
 * where they change). */
TALVO_DATA_API int talvo_kernel_codes(const talvo_genotypes *genotypes,
                                      const talvo_kernel_options *options, double *kernel,
                                      talvo_kernel_report *report, const talvo_host *host,
                                      talvo_status *status);

/* The codes the kernel would see (missing calls filled or their markers
 * dropped, as options->missing says; ERROR, MEAN or DROP only), for a kernel
 * function of the caller's own: n x (markers used) int32 codes in the layout
 * of the genotypes, into codes (room for n x m), with the same checks and
 * report. */
TALVO_DATA_API int talvo_settle_codes(const talvo_genotypes *genotypes,
                                      const talvo_kernel_options *options, int32_t *codes,
                                      talvo_kernel_report *report, const talvo_host *host,
                                      talvo_status *status);

/* The kernel of a source's selection, read in blocks of markers (never an
 * n x m matrix of codes), on host->threads threads, the same bits for every
 * thread count and the same bits as talvo_decode followed by
 * talvo_kernel_codes with the same options (VALUE, as there, for a
 * selection without markers). Refusals name markers and
 * individuals by their position in the source and their id. The kernel
 * engine computes the interaction kernel for at most 2^25 markers (its
 * values exact integers), here and under PAIRWISE in memory: VALUE beyond. */
TALVO_DATA_API int talvo_kernel_source(talvo_source *source, const talvo_selection *selection,
                                       const talvo_kernel_options *options, double *kernel,
                                       talvo_kernel_report *report, const talvo_host *host,
                                       talvo_status *status);

/* Supplied weights checked once (before a scan, say): m finite weights of
 * 0 or more (VALUE naming the first bad ones); their total is not checked
 * here, since it depends on the markers each kernel uses. */
TALVO_DATA_API int talvo_check_weights(const double *weights, int64_t m,
                                       const talvo_host *host, talvo_status *status);

/* ------------------------------------------------------------------------
 * Memory, for sizing thread and worker counts: the room left under each
 * limit, in bytes, -1 where there is none or it cannot be read. */
typedef struct talvo_memory {
    int64_t available;      /* MemAvailable of /proc/meminfo */
    int64_t address_space;  /* RLIMIT_AS (ulimit -v) less the process's size */
    int64_t cgroup;         /* the cgroup's memory.max less memory.current (v2), or
                               memory.limit_in_bytes less usage_in_bytes (v1), plus
                               its inactive file cache; the tightest level of the
                               hierarchy */
    int64_t limit;          /* the tightest of these, -1 when none is known */
} talvo_memory;

TALVO_DATA_API int talvo_memory_limit(talvo_memory *memory, talvo_status *status);

/* The same figures with the limits behind them, for messages that show
 * both ("ulimit -v 4.0 GB, 3.9 GB of it left"), read from the files under
 * root: NULL or "" for this machine's, another folder holding proc/ and
 * sys/fs/cgroup/ as a test makes them (RLIMIT_AS is always the process's). */
typedef struct talvo_memory_figures {
    talvo_memory room;            /* as talvo_memory_limit gives it */
    int64_t address_space_limit;  /* RLIMIT_AS, -1 when there is none */
    int64_t cgroup_limit;         /* the limit of the tightest cgroup level, -1 when none */
    int32_t cgroup_version;       /* 1 (memory.limit_in_bytes) or 2 (memory.max); 0: none */
} talvo_memory_figures;

TALVO_DATA_API int talvo_memory_limits_at(const char *root, talvo_memory_figures *figures,
                                          talvo_status *status);

#ifdef __cplusplus
}
#endif

#endif
