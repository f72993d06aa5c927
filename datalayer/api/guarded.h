// The C entry points' one way out: the body runs inside guarded(), which
// turns a DataError, or an exhausted heap, into the status and message of
// talvo_data.h, so that no C++ exception ever crosses the C API.
#pragma once
#include <cstring>
#include <new>
#include <string>

#include "messages/data_error.h"
#include "talvo_data.h"

namespace talvo {
namespace data {

// Copies message into status (cut at a character boundary to fit).
void deliver(talvo_status *status, int32_t code, const std::string &message);

template <class Body>
int guarded(talvo_status *status, Body &&body) {
    try {
        body();
        deliver(status, TALVO_OK, std::string());
        return TALVO_OK;
    } catch (const DataError &failure) {
        deliver(status, failure.code(), failure.what());
        return failure.code();
    } catch (const std::bad_alloc &) {
        deliver(status, TALVO_MEMORY, "out of memory");
        return TALVO_MEMORY;
    } catch (const std::exception &error) {
        deliver(status, TALVO_VALUE, std::string("talvo: internal error: ") + error.what());
        return TALVO_VALUE;
    }
}

}  // namespace data
}  // namespace talvo
