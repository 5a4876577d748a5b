// The lock by which runs that keep backups in one folder take turns: an owner-only lock file
// held with LockFileEx, waited for a bounded time.
#include "windows_internal.h"

#include <algorithm>  // std::min
#include <chrono>     // the bounded wait for the lock
#include <cstdint>    // std::int64_t
#include <optional>   // the folder's clock, which this side's lock does without
#include <string>     // the reason the lock was not had
#include <thread>     // sleep_for between tries

#include "platform/folder_lock.h"

namespace vorandel::platform {

namespace {

// Whether another run of the program may soon give the file up: the open failed on its sharing
// or on a file that is being deleted, or the lock is held.
bool isBusy(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION || error == ERROR_DELETE_PENDING;
}

bool isDeletePending(HANDLE handle) {
    FILE_STANDARD_INFO standard{};
    return ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
           standard.DeletePending;
}

// This user's own file, and a plain one under the lock's name: not a folder, nor a link to
// somewhere else, which giving up the lock would delete.
bool isOwnLockFile(HANDLE handle, const OutputFolder& folder, const std::string& name) {
    BY_HANDLE_FILE_INFORMATION identity{};
    return identityOf(handle, identity) &&
           (identity.dwFileAttributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           ownedByCurrentUser(handle) && isNamedIn(handle, folder, name);
}

}  // namespace

std::optional<std::int64_t> lastChangeOf(NativeHandle) {
    return std::nullopt;
}

// The lock file is made owner-only and opened without following a link; any folder name that
// reaches the folder, by another drive letter or a share, reaches the same file. It is marked
// for deletion when the lock is given up; a run that was waiting for it then finds it being
// deleted, and starts over once it is gone.
FolderLock::FolderLock(const OutputFolder& folder, std::string name, std::optional<std::int64_t>)
    : folder_(folder), name_(std::move(name)) {
    const std::wstring path = fileSystemPath(folder_.pathOf(name_));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(FOLDER_LOCK_WAIT_SECONDS);
    auto pause = std::chrono::milliseconds(5);
    auto waitAWhile = [&] {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
        return true;
    };
    const std::string heldTooLong = "another run held its lock file " + folder_.pathOf(name_) +
                                    " for " + std::to_string(FOLDER_LOCK_WAIT_SECONDS) + " seconds";
    OwnerOnlySecurity ownerOnly;
    if (ownerOnly.attributes() == nullptr) {
        error_ = ERROR_INVALID_SECURITY_DESCR;
        return;
    }
    for (;;) {
        const HANDLE handle = ::CreateFileW(
            path.c_str(), GENERIC_READ | DELETE, SHARE_ALL, ownerOnly.attributes(), OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (isBusy(error) && waitAWhile()) {
                continue;
            }
            if (isBusy(error)) {
                reason_ = heldTooLong;
            } else {
                error_ = static_cast<int>(error);
            }
            return;
        }
        if (!isOwnLockFile(handle, folder_, name_)) {
            ::CloseHandle(handle);
            reason_ = "its lock file " + folder_.pathOf(name_) + " is not this user's own file";
            return;
        }
        OVERLAPPED whole{};
        bool locked = false;
        while (!(locked = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                       0, 1, 0, &whole) != 0) &&
               isBusy(::GetLastError()) && waitAWhile()) {
        }
        const DWORD lockError = locked ? 0 : ::GetLastError();
        if (locked && !isDeletePending(handle)) {
            handle_ = nativeOf(handle);
            acquired_ = true;
            return;
        }
        ::CloseHandle(handle);
        if (!locked || !waitAWhile()) {
            if (!locked && !isBusy(lockError)) {
                error_ = static_cast<int>(lockError);
            } else {
                reason_ = heldTooLong;
            }
            return;
        }
    }
}

// The lock is the file's server's, which no run of another machine takes, whatever that
// machine shares with this one: it is held until its holder lets it go, unless something else
// has marked the file for deletion.
bool FolderLock::stillHeld() const {
    return handle_ != NO_HANDLE && !isDeletePending(handleOf(handle_));
}

FolderLock::~FolderLock() {
    if (handle_ != NO_HANDLE) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        ::SetFileInformationByHandle(handleOf(handle_), FileDispositionInfo, &disposition,
                                     sizeof disposition);
        OVERLAPPED whole{};
        ::UnlockFileEx(handleOf(handle_), 0, 1, 0, &whole);
        ::CloseHandle(handleOf(handle_));
    }
}

}  // namespace vorandel::platform
