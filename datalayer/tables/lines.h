// The lines of a stream of bytes, read a chunk at a time: each line (its LF
// taken off, a CR before it kept for the caller to judge) handed over as a
// view, a line cut by a chunk's end joined first. Polled between chunks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/poll.h"

namespace talvo {
namespace data {

// read(buf, size) gives up to size bytes, 0 at the end.
template <class Read, class OnLine>
void for_each_line(Read &&read, OnLine &&on_line, Poll &poll) {
    std::vector<char> buffer(size_t(1) << 20);
    std::string pending;  // the start of a line that a chunk cut
    for (;;) {
        poll();
        const int64_t got = read(buffer.data(), static_cast<int64_t>(buffer.size()));
        if (got == 0) break;
        const std::string_view chunk(buffer.data(), static_cast<size_t>(got));
        size_t start = 0;
        for (;;) {
            const size_t end = chunk.find('\n', start);
            if (end == std::string_view::npos) break;
            if (pending.empty()) {
                on_line(chunk.substr(start, end - start));
            } else {
                pending.append(chunk.data() + start, end - start);
                on_line(std::string_view(pending));
                pending.clear();
            }
            start = end + 1;
        }
        pending.append(chunk.data() + start, chunk.size() - start);
    }
    if (!pending.empty()) on_line(std::string_view(pending));
}

}  // namespace data
}  // namespace talvo
