// Any POSIX system but Linux, in place of linux/resources.cpp: no cgroup, no count of the
// address space taken, bulk buffers in the usual pages, and every processor the machine has.
#include "platform/resources.h"

#include <algorithm>  // std::max
#include <cstdlib>    // std::malloc: bulk buffers
#include <limits>     // std::numeric_limits
#include <thread>     // hardware_concurrency

#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

std::uint64_t cgroupRoom() {
    return std::numeric_limits<std::uint64_t>::max();
}

std::uint64_t addressSpaceTaken() {
    return 0;
}

BulkBuffer allocateBulkBuffer(std::size_t size) {
    return BulkBuffer(static_cast<unsigned char*>(std::malloc(size)));
}

unsigned usableProcessorCount() {
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vorandel::platform
