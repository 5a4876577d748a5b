// Linux: the writeback of a range started without waiting, or waited for and dropped from
// the cache, and the early sync of a file's data without its times. Each reports the
// write-back error it meets, which the system tells an open file only once.
#include <fcntl.h>  // sync_file_range, posix_fadvise

#include <cerrno>  // errno

#include "platform/output_steps.h"
#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

namespace {

// Whether sync_file_range failing with `error` means that writing the file back failed.
// Every error does but three, which say only that the call does not apply here: ENOSYS (a
// kernel or an emulator without it), EINVAL (flags or a range that it does not take) and
// ESPIPE (a file that is not a regular one); the commit's sync then does the whole work, and
// nothing is lost. Any other (EIO, ENOSPC, EDQUOT, or whatever a file system passes on from
// its disk or its server) is a write-back error as an fsync's would be, and a wait that
// returned it has taken it from the file: the commit's sync would find nothing wrong. An error
// not known here counts too: that fails a run that may have lost nothing, and keeps the older
// file, where leaving it out could lose data.
bool isWritebackError(int error) {
    return error != ENOSYS && error != EINVAL && error != ESPIPE;
}

// sync_file_range, made again when a signal interrupts it; the write-back error it met, or 0.
int syncRange(int handle, std::uint64_t offset, std::size_t size, unsigned flags) {
    int result = 0;
    do {
        result =
            ::sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(size), flags);
    } while (result != 0 && errno == EINTR);
    return result == 0 || !isWritebackError(errno) ? 0 : errno;
}

}  // namespace

int startWritingBack(NativeHandle handle, std::uint64_t offset, std::size_t size) {
    return syncRange(descriptor(handle), offset, size, SYNC_FILE_RANGE_WRITE);
}

int settleWritingBack(NativeHandle handle, std::uint64_t offset, std::size_t size) {
    const int error =
        syncRange(descriptor(handle), offset, size,
                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    // Only a request to drop the range's clean pages; it reports no write-back error.
    ::posix_fadvise(descriptor(handle), static_cast<off_t>(offset), static_cast<off_t>(size),
                    POSIX_FADV_DONTNEED);
    return error;
}

int syncWrittenData(NativeHandle handle) {
    // The file's data and its size, without the times that a whole sync would also write.
    return syncFile(handle, SyncScope::DataOnly) ? 0 : errno;
}

}  // namespace vorandel::platform
