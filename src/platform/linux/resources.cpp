// Linux: the room a memory cgroup leaves the process, the address space it has taken, bulk
// buffers in huge pages, and the processors its affinity lets it run on.
#include "platform/resources.h"

#include <sched.h>     // sched_getaffinity
#include <sys/mman.h>  // madvise
#include <unistd.h>    // sysconf

#include <algorithm>  // std::min, std::max
#include <cstdlib>    // std::malloc, std::aligned_alloc: bulk buffers
#include <limits>     // std::numeric_limits
#include <thread>     // hardware_concurrency

#include "linux_internal.h"
#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

namespace {

// A number from a cgroup file: "max" (no limit) and anything unreadable give nothing.
std::optional<std::uint64_t> cgroupNumber(const std::string& path) {
    return numberOf(textOf(path));
}

// The page cache that the cgroup may take back at once, from its memory.stat.
std::uint64_t reclaimableBytes(const std::string& folder, std::string_view key) {
    const std::string text = textOf(folder + "/memory.stat");
    for (std::string_view line : partsOf(text, "\n")) {
        const std::vector<std::string_view> words = partsOf(line, " ");
        if (words.size() == 2 && words[0] == key) {
            return numberOf(words[1]).value_or(0);
        }
    }
    return 0;
}

// The least room under the limits of `folder` and each folder above it up to `top`, where a
// cgroup's limit and use are in `limitFile` and `usageFile`.
std::uint64_t roomInCgroups(std::string folder, const std::string& top, const char* limitFile,
                            const char* usageFile, const char* reclaimableKey) {
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    for (;;) {
        const std::optional<std::uint64_t> limit = cgroupNumber(folder + "/" + limitFile);
        const std::optional<std::uint64_t> usage = cgroupNumber(folder + "/" + usageFile);
        if (limit && usage) {
            const std::uint64_t used =
                *usage - std::min(*usage, reclaimableBytes(folder, reclaimableKey));
            room = std::min(room, *limit > used ? *limit - used : 0);
        }
        if (folder.size() <= top.size()) {
            return room;
        }
        folder = folder.substr(0, folder.rfind('/'));
    }
}

}  // namespace

// The memory cgroup of version 2 or version 1, whichever holds the memory controller.
// /proc/self/cgroup has "0::/path" for version 2 and "4:memory:/path" for version 1; the path
// is below the root of the hierarchy's mount.
std::uint64_t cgroupRoomIn(std::string_view groups, const std::vector<Mount>& mounts) {
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    for (std::string_view line : partsOf(groups, "\n")) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        const bool version2 = controllers.empty();
        if (!version2 && !listsWord(controllers, "memory")) {
            continue;
        }
        for (const Mount& mount : mounts) {
            const bool matches = version2
                                     ? mount.type == "cgroup2"
                                     : mount.type == "cgroup" && listsWord(mount.options, "memory");
            if (!matches || path.compare(0, mount.root.size(), mount.root) != 0) {
                continue;
            }
            const std::string below = mount.root == "/" ? path : path.substr(mount.root.size());
            const std::string folder = mount.point + (below == "/" ? "" : below);
            room = std::min(
                room, version2 ? roomInCgroups(folder, mount.point, "memory.max", "memory.current",
                                               "inactive_file")
                               : roomInCgroups(folder, mount.point, "memory.limit_in_bytes",
                                               "memory.usage_in_bytes", "total_inactive_file"));
        }
    }
    return room;
}

std::uint64_t cgroupRoom() {
    return cgroupRoomIn(textOf("/proc/self/cgroup"), mountsOfThisProcess());
}

std::uint64_t addressSpaceTaken() {
    // The first number of statm is the address space taken, in pages.
    return numberOf(textOf("/proc/self/statm")).value_or(0) *
           static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

BulkBuffer allocateBulkBuffer(std::size_t size) {
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;
    if (size >= HUGE_PAGE_BYTES) {
        const std::size_t rounded =
            (size + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
        void* memory = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
        if (memory != nullptr) {
            // Only a request: the buffer works the same in small pages.
            ::madvise(memory, rounded, MADV_HUGEPAGE);
        }
        return BulkBuffer(static_cast<unsigned char*>(memory));
    }
#endif
    return BulkBuffer(static_cast<unsigned char*>(std::malloc(size)));
}

unsigned usableProcessorCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vorandel::platform
