// The host's dialect in messages: how positions are counted (Python from 0,
// R from 1) and how an argument and its value are written (missing="mean"
// in Python, missing = "mean" in R; regions or 'regions').
#pragma once
#include <cstdint>
#include <string>

#include "talvo_data.h"

namespace talvo {
namespace data {

class Dialect {
public:
    explicit Dialect(const talvo_host *host)
        : r_(host != nullptr && host->dialect == TALVO_DIALECT_R) {}
    bool r() const { return r_; }

    // A 0-based position as the host counts it.
    int64_t position(int64_t zero_based) const { return r_ ? zero_based + 1 : zero_based; }
    // Written out, so that the largest index counts from 1 without wrapping.
    std::string position_text(int64_t zero_based) const {
        if (r_ && zero_based == INT64_MAX) return "9223372036854775808";
        return std::to_string(position(zero_based));
    }
    // "0-based" or "1-based".
    const char *base() const { return r_ ? "1-based" : "0-based"; }

    // An argument by name: regions (Python), 'regions' (R).
    std::string argument(const char *name) const {
        return r_ ? std::string("'") + name + "'" : std::string(name);
    }
    // An argument with a text value: missing="mean" or missing = "mean".
    std::string setting(const char *name, const char *value) const {
        return std::string(name) + (r_ ? " = \"" : "=\"") + value + "\"";
    }

private:
    bool r_;
};

}  // namespace data
}  // namespace talvo
