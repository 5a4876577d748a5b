// What the process may take of the machine: the memory left to it under its limits, buffers
// for bulk data, and the processors it may run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vorandel::platform {

// How much more memory this process may take before a limit stops it: the room left under
// its memory cgroup, under its address-space limit, and in the machine's memory, whichever
// is least.
std::uint64_t availableMemoryBytes();

// A buffer for bulk data copied to and from files: on Linux in huge pages where the system
// gives them for the asking, which makes those copies cheaper. Null when memory is short.
struct BulkBufferRelease {
    void operator()(unsigned char* bytes) const { std::free(bytes); }
};
using BulkBuffer = std::unique_ptr<unsigned char[], BulkBufferRelease>;
BulkBuffer allocateBulkBuffer(std::size_t size);

// How many processors this process may run on: fewer than the machine has when it is
// confined to some of them. At least 1.
unsigned usableProcessorCount();

}  // namespace vorandel::platform
