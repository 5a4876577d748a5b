// Any POSIX system but Linux, in place of linux/writeback.cpp: no writeback to start or wait
// for, and the early sync is a whole one.
#include <cerrno>  // errno

#include "platform/output_steps.h"

namespace vorandel::platform {

int startWritingBack(NativeHandle, std::uint64_t, std::size_t) {
    return 0;
}

int settleWritingBack(NativeHandle, std::uint64_t, std::size_t) {
    return 0;
}

int syncWrittenData(NativeHandle handle) {
    return syncFile(handle) ? 0 : errno;
}

}  // namespace vorandel::platform
