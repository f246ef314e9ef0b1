// The room under memory cgroups, read from a tree of cgroup files laid out
// as the kernel mounts them (version 2, version 1, and both), and the
// system's own figures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "util/memory_room.h"

namespace {

namespace fs = std::filesystem;

struct CgroupTree : testing::Test {
    fs::path root;
    void SetUp() override
    {
        char tmpl[] = "/tmp/orehound-cgroup-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }
    // put("memory/a/memory.limit_in_bytes", "1000")
    void put(const std::string &file, const std::string &text)
    {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text << "\n";
    }
    uint64_t room(const std::string &self) { return util::cgroup_room(self, root.string()); }
};

TEST_F(CgroupTree, Version2LimitsAtEveryLevelUp)
{
    put("a/memory.max", "1000");
    put("a/memory.current", "300");
    put("a/b/memory.max", "max");  // no limit of its own
    put("a/b/memory.current", "200");
    EXPECT_EQ(room("0::/a/b\n"), 700u);
    put("a/b/memory.max", "500");  // the tighter one, below
    EXPECT_EQ(room("0::/a/b\n"), 300u);
    put("a/b/memory.current", "600");  // over its limit: no room
    EXPECT_EQ(room("0::/a/b\n"), 0u);
    EXPECT_EQ(room("0::/elsewhere\n"), UINT64_MAX);
}

TEST_F(CgroupTree, Version1MemoryControllerOnly)
{
    put("memory/x/memory.limit_in_bytes", "2000");
    put("memory/x/memory.usage_in_bytes", "500");
    put("memory/memory.limit_in_bytes", "9223372036854771712");  // the root: no limit
    put("cpu/x/memory.limit_in_bytes", "10");                    // not a memory hierarchy
    EXPECT_EQ(room("5:cpu:/x\n4:memory:/x\n0::/\n"), 1500u);
    EXPECT_EQ(room("4:cpu,memory:/x"), 1500u);  // co-mounted, no newline at the end
    EXPECT_EQ(room("4:memory:/\n"), 9223372036854771712u);
    EXPECT_EQ(room("5:cpu:/x\n"), UINT64_MAX);
}

TEST_F(CgroupTree, HybridTakesTheLeastOfBoth)
{
    put("memory/s/memory.limit_in_bytes", "5000");
    put("memory/s/memory.usage_in_bytes", "1000");
    put("unified/s/memory.max", "3000");
    put("unified/s/memory.current", "1000");
    EXPECT_EQ(room("4:memory:/s\n0::/s\n"), 2000u);
    EXPECT_EQ(room(""), UINT64_MAX);
    EXPECT_EQ(room("garbage\n::\n"), UINT64_MAX);
}

// This process's own figures: a machine has some memory available, and the
// least of the three is one of them.
TEST(MemoryRoom, ReadsThisProcess)
{
    const util::MemoryRoom r = util::memory_room();
    EXPECT_GT(r.available, 0u);
    EXPECT_LT(r.available, UINT64_MAX) << "MemAvailable not read";
    EXPECT_LE(r.least(), r.available);
    EXPECT_TRUE(r.least() == r.available || r.least() == r.address_space || r.least() == r.cgroup);
}

}  // namespace
