#include "system/poll.h"

#include "messages/data_error.h"

namespace talvo {
namespace data {

bool Poll::stop_requested() {
    if (host_ == nullptr) return false;
    // Set by another thread while this one reads it: an atomic load.
    if (host_->cancel != nullptr && __atomic_load_n(host_->cancel, __ATOMIC_RELAXED) != 0) return true;
    if (host_->interrupted == nullptr) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return false;
    last_ = now;
    return host_->interrupted(host_->context) != 0;
}

void Poll::operator()() {
    if (stop_requested()) throw DataError(TALVO_INTERRUPTED, "interrupted");
}

}  // namespace data
}  // namespace talvo
