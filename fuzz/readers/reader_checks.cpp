/*
 * Backs the reader fuzzers with a per-process scratch folder, checks on what the library returns,
 * and independent parsers to compare it with. A failed check goes through fault, which ends the
 * process, so code after a READER_CHECK may rely on its condition. The check functions build on
 * valid_utf8, and the number parsers share one digit test. Parsers report malformed text by
 * returning false and leave *value untouched then. The only state kept between calls is the
 * scratch folder's path.
 */
#include "reader_checks.h"

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvo_fuzz {

// abort does not run atexit handlers, so after a fault the scratch folder and its files stay on
// disk.
void fault(const std::string& what, const std::string& detail) {
    std::fprintf(stderr, "reader fuzzer: %s: %s\n", what.c_str(), detail.c_str());
    std::abort();
}

namespace {

// Empty until scratch has made the folder; remove_folder reads the same string at exit.
std::string& folder() {
    static std::string path;
    return path;
}

// FTW_DEPTH visits the contents before their directory, which remove could not delete while it
// still held files. FTW_PHYS keeps the walk from following symbolic links out of the folder.
void remove_folder() {
    if (!folder().empty())
        nftw(folder().c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const std::string& scratch() {
    if (folder().empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/talvo-reader-fuzz-XXXXXX";
        // mkdtemp overwrites the X's in place, so pattern holds the real path afterwards. It is
        // stored in folder() only on success.
        if (mkdtemp(&pattern[0]) == nullptr) fault("mkdtemp", std::strerror(errno));
        folder() = pattern;
        // Registered after folder()'s static string was constructed, so the handler runs before
        // that string is destroyed.
        std::atexit(remove_folder);
    }
    return folder();
}

// Mode "wb" truncates, so a path can be reused for the next input; empty bytes still leave an
// empty file.
void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fault("cannot write " + path, std::strerror(errno));
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fault("short write", path);
    std::fclose(f);
}

// Missing pieces come back empty: "a\0\0b" split into 3 gives "a", "b" and "". Once parts - 1
// pieces are cut, later separators stay inside the last one.
std::vector<std::string> pieces(const std::string& bytes, size_t parts) {
    std::vector<std::string> out;
    size_t begin = 0;
    while (out.size() + 1 < parts) {
        // The explicit length 2 is needed because a plain literal would end at its first NUL.
        const size_t at = bytes.find(std::string("\0\0", 2), begin);
        if (at == std::string::npos) break;
        out.push_back(bytes.substr(begin, at - begin));
        begin = at + 2;
    }
    out.push_back(begin <= bytes.size() ? bytes.substr(begin) : std::string());
    while (out.size() < parts) out.emplace_back();
    return out;
}

// A final LF opens no further line: "a\r\nb\n" gives "a" and "b", while "\n\n" gives two empty
// lines and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
        begin = end + 1;
    }
    return lines;
}

bool valid_utf8(std::string_view s) {
    for (size_t k = 0; k < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or
        // an impossible lead.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || k + length > s.size()) return false;
        // The shifted mask keeps the lead byte's payload: 0x1f for two bytes, 0x0f for three, 0x07
        // for four.
        uint32_t point = length == 1 ? c : c & (0x7fu >> length);
        for (size_t q = 1; q < length; ++q) {
            const unsigned char d = static_cast<unsigned char>(s[k + q]);
            if ((d & 0xc0) != 0x80) return false;
            point = point << 6 | (d & 0x3fu);
        }
        // Smallest code point that needs each length. C0 80 decodes to 0, below 0x80, and so is
        // refused as overlong.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
        k += length;
    }
    return true;
}

void check_refusal(int rc, const talvo_status& status, const std::string& names, const std::string& context) {
    // strnlen stops at the array's end, so a message without a NUL fills the whole array and fails
    // the size check below.
    const std::string message(status.message, strnlen(status.message, sizeof status.message));
    READER_CHECK(rc != TALVO_OK, context);
    READER_CHECK(status.code == rc, context + ": " + message);
    READER_CHECK(message.size() < sizeof status.message, context);
    READER_CHECK(!message.empty(), context + ": status " + std::to_string(rc));
    READER_CHECK(valid_utf8(message), context + ": " + message);
    // These two codes need not name the input, but must pass the checks above.
    if (rc != TALVO_INTERRUPTED && rc != TALVO_MEMORY)
        READER_CHECK(message.find(names) != std::string::npos, context + ": '" + names + "' not in: " + message);
}

std::vector<std::string> text_cells(const talvo_column& c, const std::string& context) {
    READER_CHECK(c.kind == TALVO_COLUMN_TEXT, context);
    READER_CHECK(c.length == 0 || (c.text != nullptr && c.text_bytes > 0), context);
    std::vector<std::string> cells;
    std::string cell;
    for (int64_t b = 0; b < c.text_bytes; ++b) {
        if (c.text[b] != '\0') {
            cell += c.text[b];
            continue;
        }
        // Each NUL closes a cell, so "a\0\0b\0" yields "a", "" and "b" and needs a length of 3.
        cells.push_back(cell);
        cell.clear();
    }
    READER_CHECK(cell.empty(), context + ": the text does not end with a NUL");
    READER_CHECK(static_cast<int64_t>(cells.size()) == c.length,
                 context + ": column '" + (c.name ? c.name : "") + "' has " + std::to_string(cells.size()) +
                     " cells for a length of " + std::to_string(c.length));
    for (const std::string& s : cells) READER_CHECK(valid_utf8(s), context + ": a cell is not UTF-8");
    return cells;
}

bool reference_decimal(std::string_view t, double* value) {
    // A small state machine: sign, integer digits, point, fraction digits,
    // then an optional exponent with at least one digit.
    size_t k = 0;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    size_t digits = 0;
    while (k < t.size() && digit(t[k])) ++k, ++digits;
    if (k < t.size() && t[k] == '.') {
        ++k;
        while (k < t.size() && digit(t[k])) ++k, ++digits;
    }
    // digits counts both sides of the point, so "5." and ".5" pass while "." and "+" do not.
    if (digits == 0) return false;
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
        ++k;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        size_t exponent_digits = 0;
        while (k < t.size() && digit(t[k])) ++k, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    // Leftover characters refuse the text before strtod sees it, since strtod alone would accept
    // forms such as "inf", "0x10" or a leading space.
    if (k != t.size()) return false;
    // strtod (correctly rounded in glibc, this program never sets a locale):
    // +-HUGE_VAL beyond the range, 0 or a subnormal below it.
    const std::string copy(t);
    *value = std::strtod(copy.c_str(), nullptr);
    return true;
}

bool reference_whole(std::string_view t, long long low, long long high, long long* value) {
    size_t k = 0;
    bool negative = false;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) negative = t[k++] == '-';
    if (k == t.size()) return false;
    for (size_t j = k; j < t.size(); ++j)
        if (!digit(t[j])) return false;
    while (k + 1 < t.size() && t[k] == '0') ++k;  // leading zeros
    if (t.size() - k > 12) return false;           // every bound here has at most 10 digits
    long long v = 0;
    // With at most 12 digits left, v cannot overflow; leading zeros were dropped first, so a long
    // zero-padded number still reads.
    for (; k < t.size(); ++k) v = v * 10 + (t[k] - '0');
    if (negative) v = -v;
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

bool reference_plain_integer(std::string_view t, bool allow_minus, int64_t* value) {
    size_t k = 0;
    const bool negative = allow_minus && !t.empty() && t[0] == '-';
    if (negative) ++k;
    if (k == t.size()) return false;
    for (size_t j = k; j < t.size(); ++j)
        if (!digit(t[j])) return false;
    while (k + 1 < t.size() && t[k] == '0') ++k;
    const std::string digits(t.substr(k));
    // Compared as text with the limits' digits.
    const std::string most = negative ? "9223372036854775808" : "9223372036854775807";
    // Without leading zeros, more digits means a larger number, and equal lengths compare as text
    // in numeric order. "9223372036854775808" has 19 digits like the limit but sorts after it, so
    // it becomes INT64_MAX and still returns true.
    if (digits.size() > most.size() || (digits.size() == most.size() && digits > most)) {
        *value = negative ? INT64_MIN : INT64_MAX;
        return true;
    }
    // This magnitude is one more than long long holds, so stoll would throw on it.
    if (negative && digits == most) {
        *value = INT64_MIN;
        return true;
    }
    const long long magnitude = std::stoll(digits);
    *value = negative ? -magnitude : magnitude;
    return true;
}

// " chr01 " becomes "CHR01", then "01", then "1"; "chrX" and "23" both give "23". A label of white
// space alone gives an empty key.
std::string reference_chromosome_key(std::string_view label) {
    const std::string blank = " \t\n\r\v\f";
    const size_t first = label.find_first_not_of(blank);
    if (first == std::string_view::npos) return "";
    label = label.substr(first, label.find_last_not_of(blank) - first + 1);
    std::string key;
    for (char c : label) key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (key.compare(0, 3, "CHR") == 0) key.erase(0, 3);
    // Only all-digit names lose zeros: "01p" stays "01P", and "00" keeps a single "0".
    if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
        const size_t nonzero = key.find_first_not_of('0');
        return nonzero == std::string::npos ? "0" : key.substr(nonzero);
    }
    if (key == "X") return "23";
    if (key == "Y") return "24";
    if (key == "XY") return "25";
    if (key == "M" || key == "MT") return "26";
    return key;
}

bool threads_back_to(int count) {
    // A joined thread leaves /proc/self/task a moment after its join returns.
    for (int wait = 0; wait < 200; ++wait) {
        // Fewer threads than count also passes, since unrelated threads may have ended meanwhile.
        if (thread_count() <= count) return true;
        usleep(5000);
    }
    return false;
}

// Each thread has one entry in this folder; the dot test skips "." and "..". A result of 0 means
// the folder could not be opened, as a running process has at least one thread.
int thread_count() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) count += e->d_name[0] != '.';
        closedir(d);
    }
    return count;
}

}  // namespace talvo_fuzz
