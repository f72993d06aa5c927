/*
 * One decoder, sequence_length(), decides what counts as valid UTF-8 for both the checker and the
 * escaper, so text in which first_invalid_utf8() finds nothing has only its control characters
 * changed by escaped(). Both walk the bytes once, moving on by the length it returns. The
 * remaining functions put counts and lists into words.
 */
#include "messages/text.h"

#include <cstdio>

namespace talvo {
namespace data {

// The length of the valid UTF-8 sequence at s[0..n), or 0.
static size_t sequence_length(const unsigned char *s, size_t n) {
    const unsigned c = s[0];
    if (c < 0x80) return 1;
    size_t length;
    unsigned low = 0x80, high = 0xbf;  // the second byte's range
    // Lead bytes 0xc0 and 0xc1 could only begin overlong forms, so they end in the last branch
    // with stray continuation bytes and everything from 0xf5 up.
    if (c >= 0xc2 && c <= 0xdf) length = 2;
    else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0) low = 0xa0;          // no overlong forms
        if (c == 0xed) high = 0x9f;         // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;         // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // Testing n first keeps s[1] and the later reads inside the text, and makes a sequence cut off
    // by the end invalid. For e0 80 80, low is 0xa0, so the second byte fails and the result is 0.
    if (n < length || s[1] < low || s[1] > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if ((s[k] & 0xc0) != 0x80) return 0;
    return length;
}

size_t first_invalid_utf8(std::string_view text) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t k = 0; k < n;) {
        if (s[k] < 0x80) {
            ++k;
            continue;
        }
        const size_t length = sequence_length(s + k, n - k);
        if (length == 0) return k;
        k += length;
    }
    return std::string_view::npos;
}

std::string escaped(std::string_view text) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    std::string out;
    out.reserve(n);
    for (size_t k = 0; k < n;) {
        const size_t length = sequence_length(s + k, n - k);
        if (length == 0 || s[k] < 0x20 || s[k] == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", s[k]);
            out += hex;
            // Only one byte is skipped after a bad one, so a valid sequence starting right behind
            // it is still found and kept.
            ++k;
        } else {
            out.append(text.data() + k, length);
            k += length;
        }
    }
    return out;
}

std::string count(int64_t n, const char *noun, const char *plural) {
    std::string out = std::to_string(n) + " ";
    if (n == 1) return out + noun;
    return plural ? out + plural : out + noun + "s";
}

std::string listing(const std::vector<std::string> &items, size_t most) {
    std::string out;
    for (size_t k = 0; k < items.size() && k < most; ++k) {
        if (k) out += ", ";
        out += items[k];
    }
    if (items.size() > most) out += ", ...";
    return out;
}

}  // namespace data
}  // namespace talvo
