// How much memory this process may still take: the tightest of what the
// machine has available (MemAvailable), the address-space limit (ulimit -v)
// less what the process already maps, and its cgroup's limit (v2
// memory.max, v1 memory.limit_in_bytes, at every level of the hierarchy)
// less what the cgroup uses, plus its inactive file cache, which the kernel
// reclaims before it refuses memory.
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

// The tightest cgroup level: the room it leaves, its limit, its version (1
// or 2) and the file the limit is in; room -1 where no level limits.
struct CgroupFigure {
    int64_t room = -1, limit = -1;
    int32_t version = 0;
    const char *file = "";
};
CgroupFigure cgroup_figure(const MemoryFiles &files);
int64_t address_space_limit();  // RLIMIT_AS, -1 when there is none

// The parts, each -1 where there is no limit or it cannot be read.
int64_t available_memory(const MemoryFiles &files);
int64_t cgroup_room(const MemoryFiles &files);
int64_t address_space_room(const MemoryFiles &files);

}  // namespace data
}  // namespace talvo
