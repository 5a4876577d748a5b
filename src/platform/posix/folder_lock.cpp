// The lock by which runs that keep backups in one folder take turns: a lock file of this
// user's own, held with flock, waited for a bounded time.
#include <fcntl.h>     // openat and its flags
#include <sys/file.h>  // flock
#include <sys/stat.h>  // fstat, fstatat
#include <unistd.h>    // geteuid, close

#include <algorithm>  // std::min
#include <cerrno>     // errno
#include <chrono>     // the bounded wait for the lock
#include <thread>     // sleep_for between tries

#include "platform/replace_steps.h"
#include "posix_internal.h"

namespace vorandel::platform {

namespace {

enum class LockState { Held, Busy, Unsupported };

LockState tryToLock(int handle) {
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
        return LockState::Held;
    }
    return errno == EWOULDBLOCK || errno == EINTR ? LockState::Busy : LockState::Unsupported;
}

// This user's own regular file, which no one else may open.
bool isOwnLockFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

}  // namespace

// The lock file is opened without following a link and without waiting on a named pipe. It
// is removed again when the lock is given up; a run that was waiting for it then finds the
// name gone or another file under it, and starts over.
FolderLock::FolderLock(const OutputFolder& folder, std::string name)
    : folder_(folder), name_(std::move(name)) {
    const int at = descriptor(folder.handle());
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(FOLDER_LOCK_WAIT_SECONDS);
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        const int handle = ::openat(
            at, name_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
            OWNER_ONLY_MODE);
        struct stat status {};
        if (handle < 0) {
            return;
        }
        if (::fstat(handle, &status) != 0 || !isOwnLockFile(status)) {
            ::close(handle);
            return;
        }
        LockState state = tryToLock(handle);
        while (state == LockState::Busy && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
            state = tryToLock(handle);
        }
        struct stat named {};
        const bool stillNamed = ::fstatat(at, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                                sameFile(status, named);
        // Where the file system has no locks, the run goes on without one.
        if ((state == LockState::Held && stillNamed) || state == LockState::Unsupported) {
            handle_ = handle;
            signalSlot_ = interruptSlots.arm(at, name_);
            acquired_ = true;
            return;
        }
        ::close(handle);
        if (state == LockState::Busy) {
            return;
        }
    }
}

FolderLock::~FolderLock() {
    if (handle_ != NO_HANDLE) {
        disarm(signalSlot_);
        removeFile(folder_, name_);
        ::close(descriptor(handle_));
    }
}

}  // namespace vorandel::platform
