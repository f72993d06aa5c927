#include "tables/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace talvo {
namespace data {

static bool digit(char c) { return c >= '0' && c <= '9'; }

bool parse_decimal(std::string_view text, double *value) {
    size_t k = 0, digits = 0;
    const size_t n = text.size();
    const bool negative = n > 0 && text[0] == '-';
    if (n > 0 && (text[0] == '+' || text[0] == '-')) ++k;
    const size_t body = k;
    while (k < n && digit(text[k])) ++k, ++digits;
    if (k < n && text[k] == '.')
        for (++k; k < n && digit(text[k]); ++k) ++digits;
    if (digits == 0) return false;
    // The decimal exponent of the first significant digit, had the number
    // no exponent: d for d + 1 digits before the point, -z - 1 for z zeros
    // after it; then the exponent's own value added (both kept far from
    // overflowing: beyond a million either way the answer is the same).
    constexpr int64_t kFar = 1000000;
    int64_t magnitude = 0;
    bool significant = false;
    for (size_t j = body, point = 0, seen = 0; j < k; ++j) {
        if (text[j] == '.') {
            point = 1;
            continue;
        }
        if (!significant && text[j] != '0') {
            significant = true;
            magnitude = point ? -static_cast<int64_t>(seen) - 1 : 0;
        } else if (significant && !point) {
            magnitude = magnitude < kFar ? magnitude + 1 : kFar;
        }
        if (point && !significant) seen = seen < static_cast<size_t>(kFar) ? seen + 1 : seen;
    }
    if (k < n && (text[k] == 'e' || text[k] == 'E')) {
        ++k;
        bool exponent_negative = false;
        if (k < n && (text[k] == '+' || text[k] == '-')) exponent_negative = text[k++] == '-';
        if (k == n || !digit(text[k])) return false;
        int64_t exponent = 0;
        for (; k < n && digit(text[k]); ++k) exponent = exponent < kFar ? exponent * 10 + (text[k] - '0') : kFar;
        magnitude += exponent_negative ? -exponent : exponent;
    }
    if (k != n) return false;
    // from_chars takes no '+', and leaves the value alone when it is out of
    // range: then the number's magnitude says which way it is beyond the
    // double range (above DBL_MAX, about 1.8e308, or below the least
    // subnormal, about 4.9e-324: never near a magnitude of 0).
    const char *first = text.data() + body, *last = text.data() + n;
    double parsed = 0;
    const auto result = std::from_chars(first, last, parsed);
    if (result.ec == std::errc::result_out_of_range) {
        parsed = magnitude < 0 ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc() || result.ptr != last) {
        return false;
    }
    *value = negative ? -parsed : parsed;
    return true;
}

bool parse_whole(std::string_view text, int64_t low, int64_t high, int64_t *value) {
    size_t k = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++k;
    if (k == text.size()) return false;
    // Magnitude up to 2^63 (so that -2^63 is allowed), digit by digit.
    uint64_t magnitude = 0;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    for (; k < text.size(); ++k) {
        if (!digit(text[k])) return false;
        const uint64_t d = static_cast<uint64_t>(text[k] - '0');
        if (magnitude > (limit - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    if (!negative && magnitude == limit) return false;
    const int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

bool parse_plain_integer(std::string_view text, bool allow_minus, int64_t *value) {
    size_t k = 0;
    const bool negative = allow_minus && !text.empty() && text[0] == '-';
    if (negative) ++k;
    if (k == text.size()) return false;
    uint64_t magnitude = 0;
    bool beyond = false;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; k < text.size(); ++k) {
        if (!digit(text[k])) return false;
        const uint64_t d = static_cast<uint64_t>(text[k] - '0');
        if (beyond || magnitude > (limit - d) / 10) beyond = true;
        else magnitude = magnitude * 10 + d;
    }
    if (beyond) {
        *value = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    } else {
        *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    }
    return true;
}

}  // namespace data
}  // namespace talvo
