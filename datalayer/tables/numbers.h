// Numbers written as text in tables and BED files, read the same way
// wherever they come from (and independently of the C locale).
#pragma once
#include <cstdint>
#include <string_view>

namespace talvo {
namespace data {

// A decimal number: [+-] digits [. digits] [e [+-] digits], digits on at
// least one side of the point (what R's and pandas' number readers both
// take); its value correctly rounded, +-inf beyond the double range.
bool parse_decimal(std::string_view text, double *value);

// A whole number written as an optional sign and decimal digits, from low
// to high.
bool parse_whole(std::string_view text, int64_t low, int64_t high, int64_t *value);

// A plain decimal integer: digits only, with a leading '-' where
// allow_minus. No '+', no '_', no exponent, no point. Values beyond the
// int64 range are kept at its limit (for positions that is "beyond every
// position", never an overflow).
bool parse_plain_integer(std::string_view text, bool allow_minus, int64_t *value);

}  // namespace data
}  // namespace talvo
