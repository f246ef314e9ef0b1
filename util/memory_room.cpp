#include "util/memory_room.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace util {

namespace {

// The number after "key" on a line of a /proc file ("MemAvailable: 123 kB"),
// times scale; UINT64_MAX when absent.
uint64_t proc_field(const char *path, const char *key, uint64_t scale)
{
    FILE *f = fopen(path, "re");
    if (!f)
        return UINT64_MAX;
    char line[256];
    uint64_t value = UINT64_MAX;
    const size_t len = strlen(key);
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, key, len)) {
            unsigned long long v;
            if (sscanf(line + len, " %llu", &v) == 1)
                value = uint64_t(v) * scale;
            break;
        }
    fclose(f);
    return value;
}

// A cgroup file holding one number ("max" or absent: UINT64_MAX).
uint64_t cgroup_number(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return UINT64_MAX;
    unsigned long long v;
    const bool ok = fscanf(f, "%llu", &v) == 1;
    fclose(f);
    return ok ? uint64_t(v) : UINT64_MAX;
}

// The room under the limits of the cgroup at dir and of every cgroup above
// it: each level's limit less its usage, the least of them.
uint64_t cgroup_room(const std::string &root, std::string dir, const char *limit_file, const char *usage_file)
{
    uint64_t room = UINT64_MAX;
    for (;;) {
        const std::string base = root + dir;
        const uint64_t limit = cgroup_number(base + "/" + limit_file);
        if (limit != UINT64_MAX) {
            const uint64_t used = cgroup_number(base + "/" + usage_file);
            const uint64_t left = used == UINT64_MAX ? limit : (limit > used ? limit - used : 0);
            room = std::min(room, left);
        }
        if (dir.empty() || dir == "/")
            return room;
        dir.resize(dir.rfind('/'));
    }
}

uint64_t cgroup_room()
{
    FILE *f = fopen("/proc/self/cgroup", "re");
    if (!f)
        return UINT64_MAX;
    uint64_t room = UINT64_MAX;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = 0;
        // "0::/path" (version 2) or "4:memory:/path" (version 1)
        const char *c1 = strchr(line, ':');
        const char *c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
        if (!c2)
            continue;
        const std::string controllers(c1 + 1, c2);
        const std::string path = c2 + 1;
        if (controllers.empty()) {
            for (const char *root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
                room = std::min(room, cgroup_room(root, path, "memory.max", "memory.current"));
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            room = std::min(room, cgroup_room("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes",
                                              "memory.usage_in_bytes"));
        }
    }
    fclose(f);
    return room;
}

}  // namespace

uint64_t MemoryRoom::least() const
{
    return std::min({available, address_space, cgroup});
}

MemoryRoom memory_room()
{
    MemoryRoom r;
    r.available = proc_field("/proc/meminfo", "MemAvailable:", 1024);
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        const uint64_t used = proc_field("/proc/self/status", "VmSize:", 1024);
        const uint64_t limit = uint64_t(lim.rlim_cur);
        r.address_space = used == UINT64_MAX ? limit : (limit > used ? limit - used : 0);
    }
    r.cgroup = cgroup_room();
    return r;
}

}  // namespace util
