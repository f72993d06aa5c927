#include "system/memory_limit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace talvo {
namespace data {
namespace {

bool read_file(const std::string &path, std::string *text) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// "Key:   1234 kB" in a /proc file, in bytes; -1 when absent.
int64_t kilobytes_field(const std::string &path, const char *key) {
    std::string text;
    if (!read_file(path, &text)) return -1;
    const size_t at = text.find(std::string("\n") + key + ":");
    const size_t start = text.compare(0, std::strlen(key) + 1, std::string(key) + ":") == 0 ? 0 : at;
    if (start == std::string::npos) return -1;
    long long kb = -1;
    const char *colon = std::strchr(text.c_str() + start, ':');
    if (colon == nullptr || std::sscanf(colon + 1, "%lld", &kb) != 1) return -1;
    return kb * 1024;
}

// A number in a cgroup file; -1 for "max", a missing file or nonsense.
int64_t number_file(const std::string &path) {
    std::string text;
    if (!read_file(path, &text)) return -1;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || v < 0) return -1;
    return v;
}

// The cgroup paths of this process: "0::/path" (v2) and "N:memory:/path" (v1).
void cgroup_paths(const MemoryFiles &files, std::string *v2, std::string *v1) {
    std::string text;
    if (!read_file(files.root + "proc/self/cgroup", &text)) return;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        if (line.compare(0, a, "0") == 0 && controllers.empty()) *v2 = path;
        std::istringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ','))
            if (name == "memory") *v1 = path;
    }
}

int64_t tighter(int64_t a, int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

}  // namespace

int64_t available_memory(const MemoryFiles &files) {
    return kilobytes_field(files.root + "proc/meminfo", "MemAvailable");
}

int64_t address_space_room(const MemoryFiles &files) {
    const int64_t cap = address_space_limit();
    if (cap < 0) return -1;
    const int64_t size = kilobytes_field(files.root + "proc/self/status", "VmSize");
    if (size < 0) return cap;
    return cap > size ? cap - size : 0;
}

namespace {

// "key N" in a cgroup's memory.stat; 0 when absent.
int64_t stat_field(const std::string &path, const char *key) {
    std::string text;
    if (!read_file(path, &text)) return 0;
    std::istringstream lines(text);
    std::string name;
    long long value = 0;
    while (lines >> name >> value)
        if (name == key) return value;
    return 0;
}

// The room a cgroup level leaves: its limit less its use plus its inactive
// file cache (which the kernel reclaims before it fails an allocation).
void consider(CgroupFigure *tightest, int32_t version, const char *file, int64_t limit, int64_t used,
              int64_t inactive) {
    if (limit < 0) return;
    int64_t room = used < 0 ? limit : limit - used + inactive;
    if (room < 0) room = 0;
    if (tightest->room < 0 || room < tightest->room) *tightest = {room, limit, version, file};
}

// The cgroup folders from `path` up to the hierarchy's root.
std::vector<std::string> levels(const std::string &root, std::string path) {
    std::vector<std::string> out;
    for (;;) {
        out.push_back(root + (path == "/" || path.empty() ? "" : path));
        if (path == "/" || path.empty()) return out;
        const size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}

bool is_folder(const std::string &path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

CgroupFigure cgroup_figure(const MemoryFiles &files) {
    std::string v2, v1;
    cgroup_paths(files, &v2, &v1);
    CgroupFigure tightest;
    // Every level of the hierarchy may limit; the tightest one counts. A
    // hybrid system mounts the v2 hierarchy at unified/.
    if (!v2.empty()) {
        const std::string base = files.root + "sys/fs/cgroup";
        for (const std::string &dir : levels(is_folder(base + "/unified") ? base + "/unified" : base, v2))
            consider(&tightest, 2, "memory.max", number_file(dir + "/memory.max"), number_file(dir + "/memory.current"),
                     stat_field(dir + "/memory.stat", "inactive_file"));
    }
    if (!v1.empty()) {
        for (const std::string &dir : levels(files.root + "sys/fs/cgroup/memory", v1)) {
            const int64_t max = number_file(dir + "/memory.limit_in_bytes");
            // v1 writes "no limit" as a huge number near 2^63.
            if (max >= (int64_t(1) << 60)) continue;
            consider(&tightest, 1, "memory.limit_in_bytes", max, number_file(dir + "/memory.usage_in_bytes"),
                     stat_field(dir + "/memory.stat", "total_inactive_file"));
        }
    }
    return tightest;
}

int64_t cgroup_room(const MemoryFiles &files) { return cgroup_figure(files).room; }

int64_t address_space_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<int64_t>(limit.rlim_cur);
}

talvo_memory memory_limit(const MemoryFiles &files) {
    talvo_memory m;
    m.available = available_memory(files);
    m.address_space = address_space_room(files);
    m.cgroup = cgroup_room(files);
    m.limit = tighter(tighter(m.available, m.address_space), m.cgroup);
    return m;
}

}  // namespace data
}  // namespace talvo
