// The memory a process may still take: the tightest of MemAvailable, the
// address-space limit less the process's size, and its cgroup's limit less
// its use (v2 at every level of the hierarchy, v1), read from a folder made
// to look like /proc and /sys/fs/cgroup, and once from the real ones.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "system/memory_limit.h"
#include "temp_folder.h"

namespace {

void put(const std::string &root, const std::string &path, const std::string &text) {
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        mkdir((root + path.substr(0, at)).c_str(), 0700);
    FILE *f = std::fopen((root + path).c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

using talvo::data::MemoryFiles;

TEST(MemoryLimit, TheTightestOfEveryLimit) {
    talvo_test::TempFolder folder;
    MemoryFiles files{folder.path + "/"};
    put(files.root, "proc/meminfo", "MemTotal:       16000 kB\nMemFree:         1000 kB\nMemAvailable:    2048 kB\n");
    put(files.root, "proc/self/status", "Name:\tx\nVmPeak:\t 999 kB\nVmSize:\t     100 kB\n");
    put(files.root, "proc/self/cgroup", "4:memory:/grp\n0::/user.slice/app\n");
    put(files.root, "sys/fs/cgroup/user.slice/app/memory.max", "3000000\n");
    put(files.root, "sys/fs/cgroup/user.slice/app/memory.current", "1000000\n");
    put(files.root, "sys/fs/cgroup/user.slice/memory.max", "max\n");
    // v1's "no limit" is a number near 2^63.
    put(files.root, "sys/fs/cgroup/memory/grp/memory.limit_in_bytes", "9223372036854771712\n");
    put(files.root, "sys/fs/cgroup/memory/grp/memory.usage_in_bytes", "5\n");

    EXPECT_EQ(talvo::data::available_memory(files), 2048 * 1024);
    EXPECT_EQ(talvo::data::cgroup_room(files), 2000000);
    talvo_memory m = talvo::data::memory_limit(files);
    EXPECT_EQ(m.limit, 2000000);

    // A parent level tighter than the leaf, then a v1 limit tighter still.
    put(files.root, "sys/fs/cgroup/user.slice/memory.max", "1500000\n");
    put(files.root, "sys/fs/cgroup/user.slice/memory.current", "1000000\n");
    EXPECT_EQ(talvo::data::cgroup_room(files), 500000);
    put(files.root, "sys/fs/cgroup/memory/grp/memory.limit_in_bytes", "400005\n");
    EXPECT_EQ(talvo::data::cgroup_room(files), 400000);
    // Used beyond the limit: no room.
    put(files.root, "sys/fs/cgroup/memory/grp/memory.usage_in_bytes", "500000\n");
    EXPECT_EQ(talvo::data::cgroup_room(files), 0);

    // Nothing known: -1 each.
    talvo_test::TempFolder empty;
    const talvo_memory none = talvo::data::memory_limit(MemoryFiles{empty.path + "/"});
    EXPECT_EQ(none.available, -1);
    EXPECT_EQ(none.cgroup, -1);
}

TEST(MemoryLimit, InactiveFileCacheIsRoomAndEveryLevelCounts) {
    talvo_test::TempFolder folder;
    MemoryFiles files{folder.path + "/"};
    // v1 beside other controllers: the level above the process's limits.
    put(files.root, "proc/self/cgroup", "5:cpu,cpuacct:/x\n4:memory:/docker/abc\n");
    put(files.root, "sys/fs/cgroup/memory/docker/memory.limit_in_bytes", "1000000\n");
    put(files.root, "sys/fs/cgroup/memory/docker/memory.usage_in_bytes", "900000\n");
    put(files.root, "sys/fs/cgroup/memory/docker/memory.stat", "cache 5\ntotal_inactive_file 300000\n");
    EXPECT_EQ(talvo::data::cgroup_room(files), 400000);
    const talvo::data::CgroupFigure v1 = talvo::data::cgroup_figure(files);
    EXPECT_EQ(v1.limit, 1000000);
    EXPECT_EQ(v1.version, 1);
    // A hybrid system's v2 hierarchy under unified/.
    put(files.root, "proc/self/cgroup", "0::/job\n");
    put(files.root, "sys/fs/cgroup/unified/job/memory.max", "2000000\n");
    put(files.root, "sys/fs/cgroup/unified/job/memory.current", "1500000\n");
    put(files.root, "sys/fs/cgroup/unified/job/memory.stat", "anon 1\ninactive_file 100000\n");
    talvo_memory_figures figures;
    talvo_status status;
    ASSERT_EQ(talvo_memory_limits_at(folder.path.c_str(), &figures, &status), TALVO_OK) << status.message;
    EXPECT_EQ(figures.room.cgroup, 600000);
    EXPECT_EQ(figures.cgroup_limit, 2000000);
    EXPECT_EQ(figures.cgroup_version, 2);
    EXPECT_EQ(figures.room.available, -1);
    EXPECT_EQ(figures.room.limit, figures.address_space_limit < 0 ? 600000 : figures.room.limit);
}

TEST(MemoryLimit, AddressSpaceLimitLessTheProcessSize) {
    talvo_test::TempFolder folder;
    MemoryFiles files{folder.path + "/"};
    put(files.root, "proc/self/status", "VmSize:\t     100 kB\n");
    put(files.root, "proc/meminfo", "MemAvailable:    1099511627776 kB\n");
    // In a child: the limit is the process's own. 64 TiB, so that even a
    // sanitizer's shadow memory fits under it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {static_cast<rlim_t>(1) << 46, static_cast<rlim_t>(1) << 46};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        const talvo_memory m = talvo::data::memory_limit(files);
        _exit(m.address_space == (int64_t(1) << 46) - 100 * 1024 && m.limit == m.address_space ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
}

TEST(MemoryLimit, TheRealOnes) {
    talvo_memory m;
    talvo_status status;
    ASSERT_EQ(talvo_memory_limit(&m, &status), TALVO_OK);
    EXPECT_GT(m.available, 0);
    EXPECT_GT(m.limit, 0);
    EXPECT_LE(m.limit, m.available);
    EXPECT_EQ(talvo_memory_limit(nullptr, &status), TALVO_VALUE);
}

}  // namespace
