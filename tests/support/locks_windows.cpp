// A lock held as another run would hold it, on Windows: LockFileEx on the lock file's first
// byte.
#include <windows.h>

#include "support/locks.h"

namespace vorandel::test {

// Shared as the program shares the lock file, so that its runs can open it and find it locked.
HeldFileLock::HeldFileLock(const std::filesystem::path& path) {
    const HANDLE handle = ::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    OVERLAPPED first{};
    held_ = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first) != 0;
}

HeldFileLock::~HeldFileLock() {
    if (handle_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

}  // namespace vorandel::test
