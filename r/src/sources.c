/* .Call routines of genotype sources (R/sources.R): opening a fileset, its
 * tables and stamp, choosing individuals and markers, decoding, regions and
 * chromosome keys, each one call of the data layer with its R values
 * converted. An open source lives in an external pointer whose finalizer
 * closes it; a pointer restored by unserialize() holds none, and R code opens
 * the source again (checking its stamp) before it comes here. Indices cross
 * from R 1-based and are handed to the layer 0-based. */
#include "glue.h"
#include "native.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

static SEXP source_tag(void) {
    return install("talvo_source");
}

static void close_source(SEXP pointer) {
    talvo_source_close(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

static void free_regions(SEXP pointer) {
    talvo_regions_free(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

talvo_source *talvo_r_source(SEXP pointer) {
    if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrTag(pointer) != source_tag())
        error("talvo: not an open genotype source");
    talvo_source *source = R_ExternalPtrAddr(pointer);
    if (source == NULL)
        error("talvo: the genotype source is no longer open");
    return source;
}

static const char *one_path(SEXP x, const char *what) {
    if (!isString(x) || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
        error("talvo: %s must be one string", what);
    return translateChar(STRING_ELT(x, 0));
}

/* Opens the source of that format ("plink"; "vcf" or "bcf", with options
 * list(haploid, multiallelic, without_gt, missing_ids) as the layer numbers
 * them) at path; with a stamp, refused unless its files are those stamped. */
SEXP talvo_r_open(SEXP format, SEXP path, SEXP stamp, SEXP options) {
    struct r_host h;
    talvo_r_host(&h, R_NilValue);
    talvo_status status;
    talvo_source *source = NULL;
    const char *kind = one_path(format, "the format");
    const char *where = one_path(path, "the path");
    int code;
    if (strcmp(kind, "plink") == 0) {
        code = talvo_open_plink(where, &h.host, &source, &status);
    } else if (strcmp(kind, "vcf") == 0 || strcmp(kind, "bcf") == 0) {
        talvo_vcf_options o;
        memset(&o, 0, sizeof o);
        if (options != R_NilValue) {
            if (TYPEOF(options) != VECSXP || XLENGTH(options) != 4)
                error("talvo: VCF options are a list of four codes");
            o.haploid = asInteger(VECTOR_ELT(options, 0));
            o.multiallelic = asInteger(VECTOR_ELT(options, 1));
            o.without_gt = asInteger(VECTOR_ELT(options, 2));
            o.missing_ids = asInteger(VECTOR_ELT(options, 3));
        }
        code = talvo_open_vcf(where, &o, &h.host, &source, &status);
    } else {
        error("talvo: unknown genotype source format '%s'", kind);
    }
    talvo_r_check(code, &status);
    SEXP pointer = PROTECT(R_MakeExternalPtr(source, source_tag(), R_NilValue));
    R_RegisterCFinalizerEx(pointer, close_source, TRUE);
    if (stamp != R_NilValue)
        talvo_r_check(talvo_source_check(source, one_path(stamp, "the stamp"), &status),
                      &status);
    UNPROTECT(1);
    return pointer;
}

/* Whether the pointer still holds its source (not after unserialize()). */
SEXP talvo_r_source_open(SEXP pointer) {
    return ScalarLogical(TYPEOF(pointer) == EXTPTRSXP && R_ExternalPtrAddr(pointer) != NULL);
}

/* list(path, format, stamp, individuals, markers, skipped): the tables as
 * named lists of columns, skipped the records a VCF source left out. */
SEXP talvo_r_source_info(SEXP pointer) {
    talvo_source *source = talvo_r_source(pointer);
    talvo_status status;
    char stamp[TALVO_STAMP_SIZE];
    talvo_r_check(talvo_source_stamp(source, stamp, sizeof stamp, &status), &status);
    static const char *names[] = {"path", "format", "stamp", "individuals", "markers",
                                  "skipped"};
    SEXP out = PROTECT(talvo_r_named_list(6, names));
    SET_VECTOR_ELT(out, 0, ScalarString(talvo_r_utf8(talvo_source_path(source))));
    SET_VECTOR_ELT(out, 1, ScalarString(talvo_r_utf8(talvo_source_format(source))));
    SET_VECTOR_ELT(out, 2, ScalarString(talvo_r_utf8(stamp)));
    for (int32_t table = 0; table < 2; table++) {
        const talvo_column *columns;
        int32_t count;
        talvo_r_check(talvo_source_table(source, table, &columns, &count, &status), &status);
        SET_VECTOR_ELT(out, 3 + table, talvo_r_table_out(columns, count));
    }
    SET_VECTOR_ELT(out, 5, ScalarReal((double)talvo_source_skipped_records(source)));
    UNPROTECT(1);
    return out;
}

SEXP talvo_r_source_check(SEXP pointer, SEXP stamp) {
    talvo_status status;
    const char *expected = stamp == R_NilValue ? NULL : one_path(stamp, "the stamp");
    talvo_r_check(talvo_source_check(talvo_r_source(pointer), expected, &status), &status);
    return R_NilValue;
}

/* The rows of a table that `choice` picks: by 1-based index (integer or
 * double), by id (character) or, with as_mask, by TRUE/FALSE per row; as
 * 1-based integer indices. */
SEXP talvo_r_select(SEXP pointer, SEXP table, SEXP choice, SEXP as_mask) {
    talvo_source *source = talvo_r_source(pointer);
    struct r_host h;
    talvo_r_host(&h, R_NilValue);
    const int mask = asLogical(as_mask) == TRUE;
    const int numeric = TYPEOF(choice) == INTSXP || TYPEOF(choice) == REALSXP;
    talvo_column column;
    talvo_r_column_in(choice, numeric && !mask ? -1 : 0, &column);
    const R_xlen_t room = XLENGTH(choice);
    int64_t *indices = (int64_t *)R_alloc(room > 0 ? (size_t)room : 1, sizeof *indices);
    int64_t count = 0;
    talvo_status status;
    talvo_r_check(talvo_select(source, asInteger(table), &column, mask, indices, &count,
                               &h.host, &status), &status);
    SEXP out = PROTECT(allocVector(INTSXP, (R_xlen_t)count));
    for (int64_t r = 0; r < count; r++)
        INTEGER(out)[r] = (int)(indices[r] + 1);
    UNPROTECT(1);
    return out;
}

static talvo_selection selection_of(SEXP individuals, SEXP markers) {
    talvo_selection s;
    memset(&s, 0, sizeof s);
    s.individuals = talvo_r_indices(individuals, &s.n_individuals);
    s.markers = talvo_r_indices(markers, &s.n_markers);
    return s;
}

/* The selected genotypes as an R integer matrix (individuals x markers, NA
 * where missing), decoded in place and named here (rows, columns: character
 * vectors or NULL), so that R code never changes, and so copies, a large
 * matrix. With count "minor" the attribute "counted" names each column's
 * counted allele, from a1 or a2 (every marker's alleles). */
SEXP talvo_r_decode(SEXP pointer, SEXP individuals, SEXP markers, SEXP count,
                    SEXP row_names, SEXP column_names, SEXP a1, SEXP a2) {
    talvo_source *source = talvo_r_source(pointer);
    struct r_host h;
    talvo_r_host(&h, R_NilValue);
    talvo_selection s = selection_of(individuals, markers);
    const int64_t n = s.individuals ? s.n_individuals : talvo_source_individuals(source);
    const int64_t m = s.markers ? s.n_markers : talvo_source_markers(source);
    if (n > INT_MAX || m > INT_MAX)
        error("%lld individuals x %lld markers do not fit an R matrix (at most 2147483647 "
              "of each)", (long long)n, (long long)m);
    const int minor = asInteger(count) == TALVO_COUNT_MINOR;
    char what[160], failure[480];
    snprintf(what, sizeof what, "the codes would be %lld individuals x %lld markers",
             (long long)n, (long long)m);
    SEXP codes = talvo_alloc_codes_matrix((int)n, (int)m, what, failure, sizeof failure);
    if (codes == R_NilValue)
        talvo_r_fail_memory(failure);
    PROTECT(codes);
    uint8_t *allele2 = (uint8_t *)R_alloc(m > 0 ? (size_t)m : 1, 1);
    talvo_status status;
    talvo_r_check(talvo_decode(source, &s, minor ? TALVO_COUNT_MINOR : TALVO_COUNT_A1,
                               TALVO_MARKER_MAJOR, NA_INTEGER, INTEGER(codes), NULL, allele2,
                               &h.host, &status), &status);
    if (row_names != R_NilValue || column_names != R_NilValue) {
        SEXP names = PROTECT(allocVector(VECSXP, 2));
        SET_VECTOR_ELT(names, 0, row_names);
        SET_VECTOR_ELT(names, 1, column_names);
        setAttrib(codes, R_DimNamesSymbol, names);
        UNPROTECT(1);
    }
    if (minor) {
        SEXP counted = PROTECT(allocVector(STRSXP, (R_xlen_t)m));
        for (int64_t j = 0; j < m; j++) {
            const int64_t k = s.markers ? s.markers[j] : j;
            SET_STRING_ELT(counted, (R_xlen_t)j, STRING_ELT(allele2[j] ? a2 : a1, (R_xlen_t)k));
        }
        setAttrib(codes, install("counted"), counted);
        UNPROTECT(1);
    }
    UNPROTECT(1);
    return codes;
}

/* Regions resolved against the source's markers, from columns (how 0:
 * chromosome, start, end, name or NULL; e: what messages call the table, or
 * NULL for 'regions'), a BED file (1: its path) or
 * windows (2: window, step, unit 0 = markers, 1 = bp): list(table, markers),
 * the table as a named list of columns, markers a list of each region's
 * 1-based marker indices in file order. */
SEXP talvo_r_regions(SEXP pointer, SEXP how, SEXP a, SEXP b, SEXP c, SEXP d, SEXP e) {
    talvo_source *source = talvo_r_source(pointer);
    struct r_host h;
    talvo_r_host(&h, R_NilValue);
    talvo_status status;
    talvo_regions *regions = NULL;
    int code;
    switch (asInteger(how)) {
    case 0: {
        talvo_column chromosome, start, end, name;
        talvo_r_column_in(a, 0, &chromosome);
        talvo_r_column_in(b, 0, &start);
        talvo_r_column_in(c, 0, &end);
        if (d != R_NilValue)
            talvo_r_column_in(d, 0, &name);
        code = talvo_regions_from_columns(source, &chromosome, &start, &end,
                                          d == R_NilValue ? NULL : &name,
                                          e == R_NilValue ? NULL : translateCharUTF8(STRING_ELT(e, 0)),
                                          &h.host, &regions, &status);
        break;
    }
    case 1:
        code = talvo_regions_from_bed(source, one_path(a, "the BED file"), &h.host, &regions,
                                      &status);
        break;
    default:
        code = talvo_regions_windows(source, asReal(a), asReal(b), asInteger(c), &h.host,
                                     &regions, &status);
    }
    talvo_r_check(code, &status);

    const talvo_column *columns;
    int32_t count;
    const int64_t *indices, *offsets;
    if (talvo_regions_table(regions, &columns, &count, &status) != TALVO_OK ||
        talvo_regions_markers(regions, &indices, &offsets, &status) != TALVO_OK) {
        talvo_regions_free(regions);
        talvo_r_fail(&status);
    }
    /* Nothing below raises an R error but an allocation failure, which
     * would leave the regions object behind: an external pointer owns it. */
    SEXP owner = PROTECT(R_MakeExternalPtr(regions, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(owner, free_regions, TRUE);
    const int64_t n = talvo_regions_count(regions);
    static const char *names[] = {"table", "markers"};
    SEXP out = PROTECT(talvo_r_named_list(2, names));
    SET_VECTOR_ELT(out, 0, talvo_r_table_out(columns, count));
    SEXP lists = allocVector(VECSXP, (R_xlen_t)n);
    SET_VECTOR_ELT(out, 1, lists);
    for (int64_t r = 0; r < n; r++) {
        SEXP members = allocVector(INTSXP, (R_xlen_t)(offsets[r + 1] - offsets[r]));
        SET_VECTOR_ELT(lists, (R_xlen_t)r, members);
        for (int64_t j = offsets[r]; j < offsets[r + 1]; j++)
            INTEGER(members)[j - offsets[r]] = (int)(indices[j] + 1);
    }
    free_regions(owner);
    UNPROTECT(2);
    return out;
}

/* Chromosome names as keys ("chr22" -> "22", "X" -> "23"); NA stays NA. */
SEXP talvo_r_chromosome_key(SEXP labels) {
    if (!isString(labels))
        error("talvo: chromosome labels must be character");
    const R_xlen_t n = XLENGTH(labels);
    SEXP out = PROTECT(allocVector(STRSXP, n));
    talvo_status status;
    char key[256];
    for (R_xlen_t r = 0; r < n; r++) {
        SEXP label = STRING_ELT(labels, r);
        if (label == NA_STRING) {
            SET_STRING_ELT(out, r, NA_STRING);
            continue;
        }
        talvo_r_check(talvo_chromosome_key(translateCharUTF8(label), key, sizeof key, &status),
                      &status);
        SET_STRING_ELT(out, r, talvo_r_utf8(key));
    }
    UNPROTECT(1);
    return out;
}
