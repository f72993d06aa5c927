// The C entry points of memory limits (talvo_data.h).
#include <cstring>

#include "api/guarded.h"
#include "system/memory_limit.h"

using namespace talvo::data;

extern "C" int talvo_memory_limit(talvo_memory *memory, talvo_status *status) {
    return guarded(status, [&] {
        if (memory == nullptr) fail(TALVO_VALUE, "no place for the figures given (NULL)");
        *memory = memory_limit(MemoryFiles());
    });
}

extern "C" int talvo_memory_limits_at(const char *root, talvo_memory_figures *figures, talvo_status *status) {
    return guarded(status, [&] {
        if (figures == nullptr) fail(TALVO_VALUE, "no place for the figures given (NULL)");
        MemoryFiles files;
        // A NULL or empty root leaves the default of MemoryFiles in place. Otherwise the root is
        // made to end in a slash: "/tmp/x" becomes "/tmp/x/", and "/tmp/x/" stays as it is.
        if (root != nullptr && *root != '\0') files.root = std::string(root) + (root[std::strlen(root) - 1] == '/' ? "" : "/");
        figures->room = memory_limit(files);
        // Unlike the room and the cgroup figures, this one takes no MemoryFiles, so root is not
        // passed to it.
        figures->address_space_limit = address_space_limit();
        const CgroupFigure cgroup = cgroup_figure(files);
        figures->cgroup_limit = cgroup.limit;
        figures->cgroup_version = cgroup.version;
    });
}
