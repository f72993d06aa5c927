// How the layer fails: a DataError carries a status of talvo_data.h and the
// message in its final wording. It is thrown below the C entry points and
// caught at them (api/guarded.h), so that a parser deep in a loop can stop
// the whole call without threading a status through every return.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <stdexcept>
#include <string>

#if defined(__GNUC__)
#define TALVO_DATA_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TALVO_DATA_PRINTF(f, a)
#endif

namespace talvo {
namespace data {

class DataError : public std::runtime_error {
public:
    DataError(int32_t code, const std::string &message) : std::runtime_error(message), code_(code) {}
    int32_t code() const { return code_; }

private:
    int32_t code_;
};

// printf into a std::string.
std::string say(const char *format, ...) TALVO_DATA_PRINTF(1, 2);
std::string say_v(const char *format, va_list args);

// Throws DataError(code, say(format, ...)).
[[noreturn]] void fail(int32_t code, const char *format, ...) TALVO_DATA_PRINTF(2, 3);

// Throws the failure of a system call on path (NOT_FOUND when it does not
// exist, IO otherwise): "cannot <doing> <path>: <the system's reason>".
[[noreturn]] void fail_errno(int errno_value, const char *doing, const std::string &path);

}  // namespace data
}  // namespace talvo
