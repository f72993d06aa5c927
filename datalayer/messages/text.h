// Text in messages: UTF-8 checked and bytes from files shown escaped, so
// that every message is valid UTF-8 whatever the files hold; counts and
// lists in words.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {
namespace data {

// The offset of the first byte of text that does not belong to a valid
// UTF-8 sequence (overlong forms, surrogates and code points beyond
// U+10FFFF are not valid), or npos when all of it is valid.
size_t first_invalid_utf8(std::string_view text);

// text with every byte outside valid UTF-8, and every control character,
// written as \xHH; the rest as it is.
std::string escaped(std::string_view text);

// "1 marker", "3 markers"; plural defaults to noun + "s".
std::string count(int64_t n, const char *noun, const char *plural = nullptr);

// "4, 9, 12", or "4, 9, 12, 15, 20, 31, ..." beyond `most` items.
std::string listing(const std::vector<std::string> &items, size_t most = 6);

// The verb agreeing with a count: agree(1, "has", "have") is "has".
inline const char *agree(int64_t n, const char *one, const char *many) {
    return n == 1 ? one : many;
}

}  // namespace data
}  // namespace talvo
