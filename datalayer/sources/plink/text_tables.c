/* Checking the .fam and .bim text tables line by line, so that the packages'
 * own table readers only ever see well-formed lines. The file is read in
 * chunks and split into fields as it streams, so lines of any length pass
 * through a fixed buffer. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "messages/messages.h"
#include "talvo_plink.h"

/* Both tables have six columns, so one constant serves as the array size and as the number of
   fields required on a line. */
#define FIELDS 6
/* Characters of a field kept for checking and quoting it. */
#define KEPT 64

/* What a field must look like; field_ok tests it and requirement words it, so a new kind needs a
   case in both. */
typedef enum { ANY, WHOLE, SEX, NUMBER, PHENOTYPE } field_kind;

typedef struct table_format {
    const char *extension;
    const char *columns;
    const char *names[FIELDS];
    field_kind kinds[FIELDS];
} table_format;

/* Indexed directly by the table argument of talvo_plink_table_rows, so the order must agree with
   TALVO_PLINK_FAM and TALVO_PLINK_BIM. */
static const table_format formats[2] = {
    {".fam", "family, id, father, mother, sex, phenotype",
     {"family", "id", "father", "mother", "sex", "phenotype"},
     {ANY, ANY, ANY, ANY, SEX, PHENOTYPE}},
    {".bim", "chromosome, id, cM, position, A1, A2",
     {"chromosome", "id", "cM", "position", "A1", "A2"},
     {ANY, ANY, NUMBER, WHOLE, ANY, ANY}},
};

/* text holds at most the first KEPT characters, while length counts all of them. A length above
   KEPT thus marks a field whose text was cut. */
typedef struct field {
    char text[KEPT + 1];
    size_t length;
} field;

/* Decimal number: [+-] digits [. digits] [e [+-] digits], digits on at least
 * one side of the point. What R's and pandas' number readers both take. */
static int is_decimal(const char *s) {
    int digits = 0;
    if (*s == '+' || *s == '-')
        ++s;
    for (; *s >= '0' && *s <= '9'; ++s)
        ++digits;
    if (*s == '.')
        for (++s; *s >= '0' && *s <= '9'; ++s)
            ++digits;
    /* Accepts "5." and ".5" but not "." or a sign alone. */
    if (digits == 0)
        return 0;
    if (*s == 'e' || *s == 'E') {
        ++s;
        if (*s == '+' || *s == '-')
            ++s;
        /* An exponent needs a digit, so "1e5" passes and "1e" does not. */
        if (!(*s >= '0' && *s <= '9'))
            return 0;
        while (*s >= '0' && *s <= '9')
            ++s;
    }
    return *s == '\0';
}

/* Whole number from low to high, written as optional sign and digits. */
static int is_whole_in(const char *s, long long low, long long high) {
    const char *d = s + (*s == '+' || *s == '-');
    /* At most 18 digits, leading zeros included, so the value fits a long long and strtoll cannot
       overflow. */
    if (*d == '\0' || strspn(d, "0123456789") != strlen(d) || strlen(d) > 18)
        return 0;
    long long value = strtoll(s, NULL, 10);
    return value >= low && value <= high;
}

static int field_ok(field_kind kind, const field *f) {
    /* A cut field cannot be judged by its first 64 characters, so it passes only where anything is
       allowed. Long identifiers and alleles are accepted; a 65-character number is refused. */
    if (f->length > KEPT)
        return kind == ANY;
    switch (kind) {
    case WHOLE: return is_whole_in(f->text, 0, 2147483647LL);
    case SEX: return is_whole_in(f->text, -2147483647LL, 2147483647LL);
    case NUMBER: return is_decimal(f->text);
    case PHENOTYPE: return strcmp(f->text, "NA") == 0 || is_decimal(f->text);
    default: return 1;
    }
}

static const char *requirement(field_kind kind) {
    switch (kind) {
    case WHOLE: return "a whole number from 0 to 2147483647";
    case SEX: return "a whole number (1 = male, 2 = female, 0 = unknown)";
    case NUMBER: return "a decimal number";
    case PHENOTYPE: return "a decimal number or NA (-9 = missing)";
    default: return "";
    }
}

/* Everything carried from one chunk to the next, so a line or a field may be split at any byte
   between two reads. */
typedef struct line_state {
    long long line;      /* 1-based physical line number */
    int fields;          /* fields begun on this line */
    int in_field;
    field current;
    /* Lines with six fields so far; blank lines advance line but not this. */
    long long rows;
} line_state;

/* Checks the field that has just ended against the kind of its column. */
static int end_field(const table_format *format, line_state *s, const char *path,
                     char *message, size_t size) {
    s->in_field = 0;
    /* Extra fields have no entry in kinds or names, so they must not get as far as the lookup. */
    if (s->fields > FIELDS)
        return TALVO_PLINK_OK; /* reported at the end of the line */
    const int at = s->fields - 1;
    /* A field of exactly 64 characters gets its terminator in the extra byte. For longer ones that
       byte is still zero from the memset at the start, which keeps the quoted text terminated. */
    if (s->current.length <= KEPT)
        s->current.text[s->current.length] = '\0';
    if (field_ok(format->kinds[at], &s->current))
        return TALVO_PLINK_OK;
    return plink_fail(TALVO_PLINK_CORRUPT, message, size,
                      "%s line %lld: %s '%s%s' is not %s", path, s->line,
                      format->names[at], s->current.text,
                      s->current.length > KEPT ? "..." : "", requirement(format->kinds[at]));
}

static int end_line(const table_format *format, line_state *s, const char *path,
                    char *message, size_t size) {
    int status = TALVO_PLINK_OK;
    /* A line with no fields is blank and is skipped without an error. */
    if (s->fields != 0 && s->fields != FIELDS)
        status = plink_fail(TALVO_PLINK_CORRUPT, message, size,
                            "%s line %lld: %d field%s; a %s line has %d: %s", path, s->line,
                            s->fields, s->fields == 1 ? "" : "s", format->extension,
                            FIELDS, format->columns);
    else if (s->fields == FIELDS && ++s->rows > INT32_MAX)
        status = plink_fail(TALVO_PLINK_CORRUPT, message, size,
                            "%s has more than 2147483647 lines", path);
    s->fields = 0;
    s->line++;
    return status;
}

/* One chunk of the file; fails at the first bad line. Spaces, tabs and
 * carriage returns separate fields. */
static int scan_chunk(const table_format *format, line_state *s, const unsigned char *p,
                      size_t length, const char *path, char *message, size_t size) {
    for (size_t k = 0; k < length; ++k) {
        const unsigned char c = p[k];
        int status = TALVO_PLINK_OK;
        /* A carriage return is a separator like a space, so lines ending in CR LF need no special
           case. Runs of separators do not make empty fields, because a field is ended only if one
           is open. */
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (s->in_field)
                status = end_field(format, s, path, message, size);
            /* The last field is checked before its line; if it is bad, its error stands and the
               line is not counted. */
            if (status == TALVO_PLINK_OK && c == '\n')
                status = end_line(format, s, path, message, size);
        } else if (c < 0x20 || c == 0x7f) {
            status = plink_fail(TALVO_PLINK_CORRUPT, message, size,
                                "%s line %lld: control character (byte %02x); a %s file "
                                "is text", path, s->line, c, format->extension);
        } else {
            if (!s->in_field) {
                s->in_field = 1;
                s->fields++;
                s->current.length = 0;
            }
            /* Characters past the 64th are counted but not stored, which is what lets a field of
               any length through the fixed buffer. */
            if (s->current.length < KEPT)
                s->current.text[s->current.length] = (char)c;
            s->current.length++;
        }
        if (status != TALVO_PLINK_OK)
            return status;
    }
    return TALVO_PLINK_OK;
}

/* Streams one table through scan_chunk and reports its number of non-blank lines. *rows is written
   only on success, and rows may be NULL if only the check is wanted. */
int talvo_plink_table_rows(const char *prefix, int table, int64_t *rows, char *message,
                           size_t message_size) {
    if (table != TALVO_PLINK_FAM && table != TALVO_PLINK_BIM)
        return plink_fail(TALVO_PLINK_BAD_ARGUMENT, message, message_size,
                          "unknown table %d", table);
    const table_format *format = &formats[table];
    char path[TALVO_PLINK_PATH_SIZE];
    int status = plink_file_name(prefix, format->extension, path, message, message_size);
    if (status != TALVO_PLINK_OK)
        return status;
    FILE *file = fopen(path, "rb");
    if (file == NULL)
        return plink_fail_errno(errno, "open", path, message, message_size);

    line_state s;
    /* Zeroing also sets the last byte of current.text, which end_field leaves alone for a cut
       field. */
    memset(&s, 0, sizeof s);
    s.line = 1;
    const size_t chunk_size = (size_t)1 << 16;
    unsigned char *chunk = malloc(chunk_size);
    if (chunk == NULL)
        status = plink_fail(TALVO_PLINK_NO_MEMORY, message, message_size, "out of memory");
    size_t got;
    while (status == TALVO_PLINK_OK && (got = fread(chunk, 1, chunk_size, file)) > 0)
        status = scan_chunk(format, &s, chunk, got, path, message, message_size);
    free(chunk);
    /* fread returns 0 both at the end of the file and on an error; without this test a failed read
       would pass as a shorter table. */
    if (status == TALVO_PLINK_OK && ferror(file))
        status = plink_fail_errno(errno, "read", path, message, message_size);
    /* A last line without a newline is still open here, so its field and then the line are
       finished by hand. After a final newline there are no fields, and end_line adds no row. */
    if (status == TALVO_PLINK_OK && s.in_field)
        status = end_field(format, &s, path, message, message_size);
    if (status == TALVO_PLINK_OK)
        status = end_line(format, &s, path, message, message_size);
    fclose(file);
    if (status == TALVO_PLINK_OK && rows != NULL)
        *rows = s.rows;
    return status;
}
