#include "api/guarded.h"

namespace talvo {
namespace data {

void deliver(talvo_status *status, int32_t code, const std::string &message) {
    if (status == nullptr) return;
    status->code = code;
    size_t length = message.size();
    if (length >= sizeof status->message) {
        length = sizeof status->message - 1;
        // Never cut a UTF-8 sequence: back up over continuation bytes.
        while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xc0) == 0x80)
            --length;
    }
    std::memcpy(status->message, message.data(), length);
    status->message[length] = '\0';
}

}  // namespace data
}  // namespace talvo

extern "C" int32_t talvo_data_api_version(void) { return TALVO_DATA_API_VERSION; }
