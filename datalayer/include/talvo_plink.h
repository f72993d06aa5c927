/* talvo_plink: reading PLINK 1 binary filesets (.bed/.bim/.fam).
 *
 * A small C API for the R and Python packages (the Python package loads
 * talvo_plink.so with ctypes). Every function takes the fileset's prefix
 * ("data/x" for data/x.bed, data/x.bim, data/x.fam), keeps no state between
 * calls and may run on any number of threads at once. On failure a function
 * returns a TALVO_PLINK_* status other than TALVO_PLINK_OK and writes a
 * one-line message, in the user's terms, into message[0..message_size).
 *
 * The .bed file must be SNP-major (PLINK 1.0 and later): three header bytes
 * 6c 1b 01, then for every marker of the .bim ceil(N / 4) bytes that hold the
 * N individuals of the .fam in order, four to a byte, lowest bits first:
 *   00 homozygous for A1 (.bim column 5)   01 missing
 *   10 heterozygous                        11 homozygous for A2 (column 6)
 */
#ifndef TALVO_PLINK_H
#define TALVO_PLINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TALVO_DATA_BUILDING_SHARED) && defined(__GNUC__)
#define TALVO_PLINK_API __attribute__((visibility("default")))
#else
#define TALVO_PLINK_API
#endif

/* Statuses. */
enum {
    TALVO_PLINK_OK = 0,
    TALVO_PLINK_NOT_FOUND = 1, /* a file of the fileset does not exist */
    TALVO_PLINK_IO_ERROR = 2,  /* it cannot be opened or read */
    TALVO_PLINK_CORRUPT = 3,   /* its contents are not a valid PLINK file */
    TALVO_PLINK_BAD_ARGUMENT = 4,
    TALVO_PLINK_NO_MEMORY = 5
};

/* Which text table. */
enum { TALVO_PLINK_FAM = 0, TALVO_PLINK_BIM = 1 };

/* Which allele a code counts. */
enum {
    TALVO_PLINK_COUNT_A1 = 0,   /* A1 copies, as PLINK's --recode A with --keep-allele-order */
    TALVO_PLINK_COUNT_MINOR = 1 /* the marker's minor allele among the selected
                                   individuals' calls; A1 when tied */
};

/* Layout of the decoded codes of n individuals (rows) at m markers (columns). */
enum {
    TALVO_PLINK_INDIVIDUAL_MAJOR = 0, /* element i*m + k: the kernel library's layout */
    TALVO_PLINK_MARKER_MAJOR = 1      /* element k*n + i: an R matrix n x m */
};

/* Enough for every message these functions write (longer ones are cut). */
#define TALVO_PLINK_MESSAGE_SIZE 1024

/* Checks every line of prefix.fam (table TALVO_PLINK_FAM: family, id,
 * father, mother, sex, phenotype) or prefix.bim (TALVO_PLINK_BIM: chromosome,
 * id, cM, position, A1, A2) and counts them into *rows. Fields are separated
 * by spaces or tabs; blank lines are skipped. Refused: a line with another
 * number of fields, a control character, a sex that is not a whole number, a
 * phenotype or cM that is not a decimal number (the phenotype may be NA), a
 * position that is not a whole number from 0 to 2147483647, more than
 * 2147483647 lines. */
TALVO_PLINK_API int talvo_plink_table_rows(const char *prefix, int table, int64_t *rows,
                                           char *message, size_t message_size);

/* Checks prefix.bed's header (magic bytes 6c 1b, mode byte 01) and that its
 * size is 3 + n_markers * ceil(n_individuals / 4) bytes. */
TALVO_PLINK_API int talvo_plink_check_bed(const char *prefix, int64_t n_individuals,
                                          int64_t n_markers, char *message,
                                          size_t message_size);

/* Decodes the selected markers of prefix.bed for the selected individuals.
 *
 * individuals: n_selected_individuals 0-based .fam indices in output order,
 * or NULL for all n_individuals in .fam order. markers: n_selected_markers
 * 0-based .bim indices in output order (repeats allowed). The file is checked
 * as talvo_plink_check_bed does, then only the bytes of the selected markers
 * are read.
 *
 * codes receives rows x columns = (selected individuals) x (selected markers)
 * int32 codes in the given layout; a missing call gets missing_code. mask, if
 * not NULL, receives 1 for a missing call and 0 otherwise, in the same
 * layout. counted_a2, if not NULL, receives for every selected marker 1 when
 * its codes count A2 and 0 when they count A1. */
TALVO_PLINK_API int talvo_plink_decode(const char *prefix, int64_t n_individuals,
                                       int64_t n_markers, const int64_t *individuals,
                                       int64_t n_selected_individuals,
                                       const int64_t *markers, int64_t n_selected_markers,
                                       int count, int layout, int32_t missing_code,
                                       int32_t *codes, uint8_t *mask, uint8_t *counted_a2,
                                       char *message, size_t message_size);

#ifdef __cplusplus
}
#endif

#endif
