// How much memory the process may still take, under its limits and the machine's memory.
#include "platform/resources.h"

#include <sys/resource.h>  // getrlimit
#include <unistd.h>        // sysconf

#include <algorithm>  // std::min
#include <limits>     // std::numeric_limits

#include "posix_internal.h"

namespace vorandel::platform {

namespace {

// The room under RLIMIT_AS, less the address space already taken.
std::uint64_t addressSpaceRoom() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    const std::uint64_t taken = addressSpaceTaken();
    const auto bound = static_cast<std::uint64_t>(limit.rlim_cur);
    return bound > taken ? bound - taken : 0;
}

}  // namespace

std::uint64_t availableMemoryBytes() {
    std::uint64_t room = addressSpaceRoom();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageBytes > 0) {
        room = std::min(room,
                        static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes));
    }
    room = std::min(room, cgroupRoom());
    return room;
}

}  // namespace vorandel::platform
