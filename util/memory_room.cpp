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

}  // namespace

uint64_t cgroup_room(const std::string &self_cgroup, const std::string &sys)
{
    uint64_t room = UINT64_MAX;
    size_t at = 0;
    while (at < self_cgroup.size()) {
        size_t end = self_cgroup.find('\n', at);
        if (end == std::string::npos)
            end = self_cgroup.size();
        const std::string line = self_cgroup.substr(at, end - at);
        at = end + 1;
        // "0::/path" (version 2) or "4:memory:/path" (version 1)
        const size_t c1 = line.find(':');
        const size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string::npos)
            continue;
        const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
        const std::string path = line.substr(c2 + 1);
        if (controllers.empty()) {
            for (const char *root : {"", "/unified"})
                room = std::min(room, cgroup_room(sys + root, path, "memory.max", "memory.current"));
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            room = std::min(room,
                            cgroup_room(sys + "/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes"));
        }
    }
    return room;
}

namespace {

std::string file_text(const char *path)
{
    std::string text;
    if (FILE *f = fopen(path, "re")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        fclose(f);
    }
    return text;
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
    r.cgroup = cgroup_room(file_text("/proc/self/cgroup"), "/sys/fs/cgroup");
    return r;
}

}  // namespace util
