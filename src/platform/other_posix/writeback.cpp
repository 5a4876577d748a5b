// Any POSIX system but Linux, in place of linux/writeback.cpp: no writeback to start or wait
// for, and the early sync is a whole fsync.
#include <unistd.h>  // fsync

#include <cerrno>  // errno

#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

int startWritingBack(int, std::uint64_t, std::size_t) {
    return 0;
}

int settleWritingBack(int, std::uint64_t, std::size_t) {
    return 0;
}

int syncWrittenData(int handle) {
    return ::fsync(handle) == 0 ? 0 : errno;
}

}  // namespace vorandel::platform
