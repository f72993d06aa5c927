// Stopping long work when the host asks: host->cancel is read at every
// poll (any thread may set it), host->interrupted called on the calling
// thread at the first poll of a call and then at most every 50 ms, so that a
// poll between blocks of work costs next to nothing and the call stops well
// within a second.
#pragma once
#include <chrono>
#include <cstdint>

#include "talvo_data.h"

namespace talvo {
namespace data {

class Poll {
public:
    explicit Poll(const talvo_host *host)
        : host_(host), last_(std::chrono::steady_clock::now() - std::chrono::hours(1)) {}
    // Throws DataError(TALVO_INTERRUPTED) when the host asks to stop.
    void operator()();
    // Whether the host asks to stop (for threads that must not throw).
    bool stop_requested();

private:
    const talvo_host *host_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace data
}  // namespace talvo
