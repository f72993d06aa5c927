/*
 * Trims the label, drops one "chr" and upper-cases the rest, then settles numbers and letter
 * names, in that order. White space left after the prefix stays in the key.
 */
#include "regions/chromosome_key.h"

namespace talvo {
namespace data {

static bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string chromosome_key(std::string_view label) {
    while (!label.empty() && blank(label.front())) label.remove_prefix(1);
    while (!label.empty() && blank(label.back())) label.remove_suffix(1);
    if (label.size() >= 3 && upper(label[0]) == 'C' && upper(label[1]) == 'H' && upper(label[2]) == 'R')
        label.remove_prefix(3);
    std::string key;
    key.reserve(label.size());
    // Nothing left is not a number: "chr" alone gives the key "", not "0".
    bool digits = !label.empty();
    for (char c : label) {
        key.push_back(upper(c));
        digits &= c >= '0' && c <= '9';
    }
    if (digits) {
        const size_t first = key.find_first_not_of('0');
        return first == std::string::npos ? "0" : key.substr(first);
    }
    // The rest is upper-cased by now, so "chrx", "X" and "23" share one key.
    if (key == "X") return "23";
    if (key == "Y") return "24";
    if (key == "XY") return "25";
    if (key == "M" || key == "MT") return "26";
    return key;
}

}  // namespace data
}  // namespace talvo
