// The lock by which runs of this program that keep backups in one folder take turns; each side
// implements it its own way (posix/folder_lock.cpp, windows/folder_lock.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "output_steps.h"

namespace vorandel::platform {

// Runs of this program that keep backups in the same folder take turns while they hold this
// lock, runs on other machines that share the folder among them: an owner-only lock file
// `name` in the folder, which no other user can open. Waits a bounded time for a run that
// holds it; acquired() is false when that time passed, when the lock file is not this user's
// own, or when it cannot be made, and then error() or reason() says why. `folderNow` is the
// folder's own clock (lastChangeOf a file just written there): a lock file whose maker cannot
// be shown gone is taken once it has not changed for a day by that clock, and without it only
// waited for.
class FolderLock {
  public:
    FolderLock(const OutputFolder& folder, std::string name,
               std::optional<std::int64_t> folderNow = std::nullopt);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool acquired() const { return acquired_; }
    // Whether the lock's name still leads to the lock file this run made, as it must before a
    // step that would lose another run's file: false once another run has taken it, as one may
    // a lock unchanged for a day while its holder was stopped (a closed laptop).
    bool stillHeld() const;
    // The system's error code when it gave the reason, else 0.
    int error() const { return error_; }
    // Otherwise the program's own words for it.
    const std::string& reason() const { return reason_; }

    // Whether it failed as its lock file's lines were written, as a full disk fails a write.
    bool writeFailed() const { return writeFailed_; }

  private:
    const OutputFolder& folder_;
    const std::string name_;
    NativeHandle handle_ = NO_HANDLE;
    // POSIX: the lines this run wrote into its lock file, by which it knows the file again.
    std::string text_;
    int signalSlot_ = -1;
    bool acquired_ = false;
    bool writeFailed_ = false;
    int error_ = 0;
    std::string reason_;
};

// How long a run waits for another one to give up a FolderLock: far longer than any run holds
// it, which is the time of a few small file operations.
inline constexpr int FOLDER_LOCK_WAIT_SECONDS = 20;

}  // namespace vorandel::platform
