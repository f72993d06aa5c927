// Whitespace-separated text tables of a fixed number of fields (.fam,
// .bim), read and checked line by line into columns. Lines end with LF or
// CR LF; blank lines are skipped; fields are separated by spaces or tabs.
// Refused with file and line: another number of fields, a control
// character, a carriage return inside a line, text that is not UTF-8, a
// field that is not of its kind.
#pragma once
#include <vector>

#include "system/open_file.h"
#include "system/poll.h"
#include "tables/columns.h"

namespace talvo {
namespace data {

enum class FieldKind {
    text,       // any text (UTF-8)
    position,   // a whole number from 0 to 2147483647: int64
    sex,        // a whole number from -2147483647 to 2147483647: int64
    number,     // a decimal number: double
    phenotype,  // a decimal number, or NA (missing): double
};

struct FieldSpec {
    const char *name;
    FieldKind kind;
};

struct TableFormat {
    const char *extension;   // ".fam": how the messages name the kind of file
    const char *columns;     // "family, id, father, mother, sex, phenotype"
    std::vector<FieldSpec> fields;
};

// Reads the whole file into a table (finished: its views made).
Table read_text_table(const OpenFile &file, const TableFormat &format, Poll &poll);

}  // namespace data
}  // namespace talvo
