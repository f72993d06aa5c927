// How much memory this process may still take: the tightest of what the
// machine has available (MemAvailable), the address-space limit (ulimit -v)
// less what the process already maps, and its cgroup's limit (v2
// memory.max, v1 memory.limit_in_bytes) less what the cgroup uses.
#pragma once
#include <cstdint>
#include <string>

#include "talvo_data.h"

namespace talvo {
namespace data {

// Where the figures are read from (a root other than "/" for tests).
struct MemoryFiles {
    std::string root = "/";
};

talvo_memory memory_limit(const MemoryFiles &files);

// The parts, each -1 where there is no limit or it cannot be read.
int64_t available_memory(const MemoryFiles &files);
int64_t cgroup_room(const MemoryFiles &files);
int64_t address_space_room(const MemoryFiles &files);

}  // namespace data
}  // namespace talvo
