#include "system/memory_limit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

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
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    const int64_t size = kilobytes_field(files.root + "proc/self/status", "VmSize");
    const int64_t cap = static_cast<int64_t>(limit.rlim_cur);
    if (size < 0) return cap;
    return cap > size ? cap - size : 0;
}

int64_t cgroup_room(const MemoryFiles &files) {
    std::string v2, v1;
    cgroup_paths(files, &v2, &v1);
    int64_t room = -1;
    // Every level of the hierarchy may limit; the tightest one counts.
    if (!v2.empty()) {
        for (std::string path = v2;;) {
            const std::string dir = files.root + "sys/fs/cgroup" + (path == "/" ? "" : path);
            const int64_t max = number_file(dir + "/memory.max");
            const int64_t used = number_file(dir + "/memory.current");
            if (max >= 0) room = tighter(room, max > used && used >= 0 ? max - used : used < 0 ? max : 0);
            if (path == "/" || path.empty()) break;
            const size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
    if (!v1.empty()) {
        const std::string dir = files.root + "sys/fs/cgroup/memory" + (v1 == "/" ? "" : v1);
        const int64_t max = number_file(dir + "/memory.limit_in_bytes");
        const int64_t used = number_file(dir + "/memory.usage_in_bytes");
        // v1 writes "no limit" as a huge number near 2^63.
        if (max >= 0 && max < (int64_t(1) << 60))
            room = tighter(room, used >= 0 ? (max > used ? max - used : 0) : max);
    }
    return room;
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
