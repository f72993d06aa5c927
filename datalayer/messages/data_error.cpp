/*
 * Turns printf-style formats and errno values into DataError exceptions that carry a status and
 * the finished text. All formatting passes through one routine taking a va_list, and the variadic
 * functions only open and close the list around it. System call failures get their reason from
 * strerror_r first.
 */
#include "messages/data_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "talvo_data.h"

namespace talvo {
namespace data {

std::string say_v(const char *format, va_list args) {
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    char small[512];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return format;
    }
    // The length excludes the terminator: 511 characters still fit, 512 go to a vector of 513
    // bytes.
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        return std::string(small, static_cast<size_t>(length));
    }
    std::vector<char> large(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    return std::string(large.data(), static_cast<size_t>(length));
}

std::string say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = say_v(format, args);
    va_end(args);
    return text;
}

void fail(int32_t code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = say_v(format, args);
    va_end(args);
    throw DataError(code, text);
}

// strerror is not thread-safe; glibc's strerror_r comes in two flavours.
static std::string reason(int errno_value) {
    char buf[256] = "";
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // This variant may return a string other than buf, so its result is what gets copied.
    return strerror_r(errno_value, buf, sizeof buf);
#else
    if (strerror_r(errno_value, buf, sizeof buf) != 0)
        std::snprintf(buf, sizeof buf, "error %d", errno_value);
    return buf;
#endif
}

void fail_errno(int errno_value, const char *doing, const std::string &path) {
    throw DataError(errno_value == ENOENT ? TALVO_NOT_FOUND : TALVO_IO,
                  say("cannot %s %s: %s", doing, path.c_str(), reason(errno_value).c_str()));
}

}  // namespace data
}  // namespace talvo
