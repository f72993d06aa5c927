// What the readers' fuzzers share: the files an input becomes (in a folder
// of the process's own), the properties every refusal must have, the
// integrity of the text columns a source or regions object hands out, and
// small reference readings of the text formats (numbers, UTF-8, chromosome
// keys) written apart from the data layer from the rules its header states.
// A broken property prints what was expected and aborts, so that libFuzzer
// keeps the input.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "talvo_data.h"

namespace talvo_fuzz {

// Prints "reader fuzzer: what: detail" and aborts.
[[noreturn]] void fault(const std::string& what, const std::string& detail);
#define READER_CHECK(condition, detail)                                      \
    do {                                                                    \
        if (!(condition)) ::talvo_fuzz::fault(#condition, (detail));        \
    } while (0)

// The folder of this process's files (made on first use, removed at exit).
const std::string& scratch();
void write_file(const std::string& path, const std::string& bytes);

// Bytes of the input, read front to back; 0 once it is used up.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint64_t bits(int bytes) {
        uint64_t v = 0;
        for (int k = 0; k < bytes; ++k) v |= static_cast<uint64_t>(byte()) << (8 * k);
        return v;
    }
    std::string text(size_t most) {
        const size_t n = static_cast<size_t>(end_ - p_) < most ? static_cast<size_t>(end_ - p_) : most;
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }
    std::string rest() { return text(static_cast<size_t>(end_ - p_)); }
    bool empty() const { return p_ >= end_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// The input split at each "\0\0" into `parts` pieces (the last takes the rest).
std::vector<std::string> pieces(const std::string& bytes, size_t parts);

// The lines of a text: split at each LF, one CR before it taken off, a last
// line without LF kept (line k + 1 of the file is element k).
std::vector<std::string> lines_of(const std::string& text);

// UTF-8 judged by code points: no overlong form, no surrogate, nothing past
// U+10FFFF.
bool valid_utf8(std::string_view text);

// A refusal: not TALVO_OK, the status's code the same as the return value, a
// message that is not empty, is valid UTF-8 and holds `names` (the file).
void check_refusal(int rc, const talvo_status& status, const std::string& names, const std::string& context);

// The cells of a text column: exactly `length` NUL-terminated strings in
// its text_bytes, each valid UTF-8 (or the fuzzer aborts).
std::vector<std::string> text_cells(const talvo_column& column, const std::string& context);

// Reference readings of the text formats.
bool reference_decimal(std::string_view text, double* value);  // [+-] digits [. digits] [e [+-] digits]
bool reference_whole(std::string_view text, long long low, long long high, long long* value);  // [+-] digits
// digits only (a '-' first where allowed); beyond int64 kept at its limit.
bool reference_plain_integer(std::string_view text, bool allow_minus, int64_t* value);
// The chromosome key the header describes (white space and "chr" go, the
// rest upper-cased, an all-digit name loses its leading zeros, X Y XY M MT
// become 23 24 25 26 26).
std::string reference_chromosome_key(std::string_view label);

// Threads of this process now, and whether they are down to `count` within
// a second (to see that a call leaves none behind).
int thread_count();
bool threads_back_to(int count);

}  // namespace talvo_fuzz
