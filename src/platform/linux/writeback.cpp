// Linux: the writeback of a range started without waiting, or waited for and dropped from
// the cache, and the early sync of a file's data without its times.
#include <fcntl.h>   // sync_file_range, posix_fadvise
#include <unistd.h>  // fdatasync

#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

void startWritingBack(int handle, std::uint64_t offset, std::size_t size) {
    ::sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(size),
                      SYNC_FILE_RANGE_WRITE);
}

void settleWritingBack(int handle, std::uint64_t offset, std::size_t size) {
    ::sync_file_range(
        handle, static_cast<off_t>(offset), static_cast<off_t>(size),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(handle, static_cast<off_t>(offset), static_cast<off_t>(size),
                    POSIX_FADV_DONTNEED);
}

bool syncWrittenData(int handle) {
    // The file's data and its size, without the times that fsync would also write.
    return ::fdatasync(handle) == 0;
}

}  // namespace vorandel::platform
