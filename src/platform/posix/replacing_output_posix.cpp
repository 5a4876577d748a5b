// ReplacingOutput's writes and its own steps on POSIX systems: positional writes, the early
// sync, the temporary file's times, its sync and close, and the rename into place.
#include <fcntl.h>     // fcntl: a duplicate that keeps the finished file held
#include <sys/stat.h>  // futimens
#include <unistd.h>    // write, pwrite, lseek, fsync, close, renameat

#include <cerrno>  // errno
#include <ctime>   // timespec

#include "platform/replace_steps.h"
#include "posix_internal.h"

namespace vorandel::platform {

bool ReplacingOutput::write(const unsigned char* data, std::size_t size) {
    const IoResult written = repeatUntilDone(size, [&](std::size_t done) {
        return ::write(descriptor(handle_), data + done, size - done);
    });
    noteFailure(written.error);
    return !written.failed && written.count == size;
}

bool ReplacingOutput::writeAt(const unsigned char* data, std::size_t size, std::uint64_t offset) {
    const IoResult written = repeatUntilDone(size, [&](std::size_t done) {
        return ::pwrite(descriptor(handle_), data + done, size - done,
                        static_cast<off_t>(offset + done));
    });
    noteFailure(written.error);
    return !written.failed && written.count == size;
}

bool ReplacingOutput::seekTo(std::uint64_t offset) {
    return ::lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void ReplacingOutput::startWriteback(std::uint64_t offset, std::size_t size) {
    noteWritebackError(startWritingBack(descriptor(handle_), offset, size));
}

void ReplacingOutput::settleWriteback(std::uint64_t offset, std::size_t size) {
    noteWritebackError(settleWritingBack(descriptor(handle_), offset, size));
}

bool ReplacingOutput::syncWritten() {
    const int error = syncWrittenData(descriptor(handle_));
    noteWritebackError(error);
    return error == 0;
}

bool ReplacingOutput::syncAndCloseTemporary() {
    // The mark of its maker is the temporary file's alone, and goes before the file is synced,
    // so that the output never bears it.
    removeMadeHereMark(descriptor(handle_));
    if (times_.known) {
        auto timeOf = [](std::uint64_t nanoseconds) {
            return timespec{static_cast<time_t>(nanoseconds / 1000000000u),
                            static_cast<long>(nanoseconds % 1000000000u)};
        };
        const timespec times[2] = {timeOf(times_.accessed), timeOf(times_.modified)};
        ::futimens(descriptor(handle_), times);
    }
    const bool synced = ::fsync(descriptor(handle_)) == 0;
    if (!synced) {
        noteFailure(errno);
    }
    // The flock taken when the file was made belongs to the open file, which a duplicate
    // keeps open; the close below still reports what the system reports on a close.
    const int hold = ::fcntl(descriptor(handle_), F_DUPFD_CLOEXEC, 0);
    finishedHold_ = hold < 0 ? NO_HANDLE : hold;
    const bool closed = ::close(descriptor(handle_)) == 0;
    if (!closed) {
        noteFailure(errno);
    }
    handle_ = NO_HANDLE;
    return synced && closed;
}

CommitResult ReplacingOutput::moveIntoPlace() {
    const int at = descriptor(folder_->handle());
    if (::renameat(at, temporaryName_.c_str(), at, targetName_.c_str()) != 0) {
        // Both names lie in the folder held open: ENOENT says that the temporary file is gone,
        // which another run removes only when it took it for one that a run left behind.
        // The output was lost, not the input, and running again makes it.
        if (errno == ENOENT) {
            noteFailure(0, "its temporary file " + folder_->pathOf(temporaryName_) +
                               " was removed before it took the output's name (another run may "
                               "have taken it for a leftover); run it again");
            discard();
            return CommitResult::WriteFailed;
        }
        noteFailure(errno);
        discard();
        return CommitResult::ReplaceFailed;
    }
    // A signal from here on finds no file under the temporary name: harmless.
    forgetTemporary();
    // Makes the rename itself durable. The target is already in place, so a failure here is
    // not reported: the data was synced before the rename.
    syncFolder(*folder_);
    return CommitResult::Done;
}

}  // namespace vorandel::platform
