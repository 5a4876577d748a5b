// The room that memory cgroups leave a run, read from their files: cgroup version 2's
// memory.max and memory.current, version 1's memory.limit_in_bytes and memory.usage_in_bytes,
// less the file pages the cgroup can take back at once, on the run's own cgroup and every one
// above it. The files are made in a scratch folder, mounted there as far as the function
// knows, so that both versions are tried whichever this machine has.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "platform/linux/linux_internal.h"
#include "support/files.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

std::string bytes(std::uint64_t mib) {
    return std::to_string(mib * MIB) + "\n";
}

TEST(CgroupRoom, TheLeastRoomUnderTheLimitsOfTheRunsCgroupAndThoseAboveIt) {
    const struct {
        const char* name;
        std::string groups;                   // /proc/self/cgroup
        std::vector<platform::Mount> mounts;  // points below the scratch folder
        std::map<std::string, std::string> files;
        std::uint64_t room;
    } cases[] = {
        // memory.high, lower, only slows the cgroup down: the limit is memory.max.
        {"version 2, a limit on the run's own cgroup",
         "0::/user.slice/run\n",
         {{"0:30", "/", "v2", "cgroup2", "rw,nsdelegate"}},
         {{"v2/user.slice/memory.max", "max\n"},
          {"v2/user.slice/memory.current", bytes(30)},
          {"v2/user.slice/run/memory.max", bytes(48)},
          {"v2/user.slice/run/memory.high", bytes(16)},
          {"v2/user.slice/run/memory.current", bytes(20)},
          {"v2/user.slice/run/memory.stat", "anon 1234\ninactive_file " + bytes(4)}},
         32 * MIB},
        {"version 2, a limit on a cgroup above the run's",
         "0::/user.slice/run\n",
         {{"0:30", "/", "v2", "cgroup2", "rw"}},
         {{"v2/user.slice/memory.max", bytes(32)},
          {"v2/user.slice/memory.current", bytes(30)},
          {"v2/user.slice/memory.stat", "inactive_file " + bytes(6)},
          {"v2/user.slice/run/memory.max", "max\n"},
          {"v2/user.slice/run/memory.current", bytes(20)}},
         8 * MIB},
        {"version 2, more in use than the limit",
         "0::/run\n",
         {{"0:30", "/", "v2", "cgroup2", "rw"}},
         {{"v2/run/memory.max", bytes(16)}, {"v2/run/memory.current", bytes(20)}},
         0},
        {"version 2, no limit",
         "0::/run\n",
         {{"0:30", "/", "v2", "cgroup2", "rw"}},
         {{"v2/run/memory.max", "max\n"}, {"v2/run/memory.current", bytes(20)}},
         NO_LIMIT},
        // Beside an empty version 2 hierarchy; version 1's own count of file pages is the
        // cgroup's alone, its total_ one also those of the cgroups inside it.
        {"version 1",
         "5:cpu:/\n4:memory:/work\n0::/\n",
         {{"0:30", "/", "v2", "cgroup2", "rw"}, {"0:31", "/", "v1", "cgroup", "rw,memory"}},
         {{"v1/work/memory.limit_in_bytes", bytes(24)},
          {"v1/work/memory.usage_in_bytes", bytes(10)},
          {"v1/work/memory.stat", "inactive_file 0\ntotal_inactive_file " + bytes(2)},
          {"v1/memory.limit_in_bytes", "9223372036854771712\n"},
          {"v1/memory.usage_in_bytes", bytes(900)}},
         16 * MIB},
        // A container sees its own cgroup as the root of the mount.
        {"version 1 in a container",
         "4:memory:/docker/abc\n",
         {{"0:31", "/docker/abc", "v1", "cgroup", "rw,memory"}},
         {{"v1/memory.limit_in_bytes", bytes(12)}, {"v1/memory.usage_in_bytes", bytes(4)}},
         8 * MIB},
        {"version 1, a hierarchy without the memory controller",
         "4:cpu:/work\n",
         {{"0:31", "/", "v1", "cgroup", "rw,cpu"}},
         {{"v1/work/memory.limit_in_bytes", bytes(12)},
          {"v1/work/memory.usage_in_bytes", bytes(4)}},
         NO_LIMIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        for (const auto& [path, text] : c.files) {
            fs::create_directories((dir / path).parent_path());
            writeFile(dir / path, text);
        }
        std::vector<platform::Mount> mounts = c.mounts;
        for (platform::Mount& mount : mounts) {
            mount.point = (dir / mount.point).string();
            fs::create_directories(mount.point);
        }
        EXPECT_EQ(platform::cgroupRoomIn(c.groups, mounts), c.room);
    }
}

}  // namespace
}  // namespace vorandel::test
