// The C entry point of memory limits (talvo_data.h).
#include "api/guarded.h"
#include "system/memory_limit.h"

extern "C" int talvo_memory_limit(talvo_memory *memory, talvo_status *status) {
    using namespace talvo::data;
    return guarded(status, [&] {
        if (memory == nullptr) fail(TALVO_VALUE, "no place for the figures given (NULL)");
        *memory = memory_limit(MemoryFiles());
    });
}
