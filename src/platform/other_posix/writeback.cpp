// Any POSIX system but Linux, in place of linux/writeback.cpp: no writeback to start or wait
// for, and the early sync is a whole fsync.
#include <unistd.h>  // fsync

#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

void startWritingBack(int, std::uint64_t, std::size_t) {}

void settleWritingBack(int, std::uint64_t, std::size_t) {}

bool syncWrittenData(int handle) {
    return ::fsync(handle) == 0;
}

}  // namespace vorandel::platform
