// ReplacingOutput's writes and its own steps on Windows: positional writes, the temporary
// file's times, its flush and close, and the move into place, by a POSIX rename where the
// system has one.
#include "windows_internal.h"

#include <algorithm>  // std::copy
#include <chrono>     // the bounded retries of a busy target
#include <thread>     // sleep_for between tries
#include <vector>     // rename requests

namespace vorandel::platform {

bool ReplacingOutput::write(const unsigned char* data, std::size_t size) {
    const IoResult written = writeAllOf(handleOf(handle_), data, size);
    noteFailure(written.error);
    return !written.failed && written.count == size;
}

bool ReplacingOutput::writeAt(const unsigned char* data, std::size_t size, std::uint64_t offset) {
    const IoResult written =
        repeatUntilDone(size, 0, [&](std::size_t done, DWORD wanted, DWORD& count) {
            OVERLAPPED position = at(offset + done);
            return ::WriteFile(handleOf(handle_), data + done, wanted, &count, &position) != 0;
        });
    noteFailure(written.error);
    return !written.failed && written.count == size;
}

bool ReplacingOutput::seekTo(std::uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handleOf(handle_), distance, nullptr, FILE_BEGIN) != 0;
}

void ReplacingOutput::startWriteback(std::uint64_t, std::size_t) {
    // Windows writes a file's cached pages back on its own schedule; nothing to start.
}

void ReplacingOutput::settleWriteback(std::uint64_t, std::size_t) {
    // Nor is there a range to wait for: the cache manager keeps its own bounds.
}

bool ReplacingOutput::syncWritten() {
    // A handle opened for synchronous I/O takes its requests one at a time: a flush on it
    // would hold up the writes it is meant to run beside. Windows' lazy writer already
    // writes the file back as it goes, and the flush in commit() does the rest.
    return true;
}

bool ReplacingOutput::syncAndCloseTemporary() {
    if (times_.known) {
        auto fileTime = [](std::uint64_t ticks) {
            return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        };
        const FILETIME accessed = fileTime(times_.accessed);
        const FILETIME modified = fileTime(times_.modified);
        ::SetFileTime(handleOf(handle_), nullptr, &accessed, &modified);
    }
    const bool flushed = ::FlushFileBuffers(handleOf(handle_)) != 0;
    if (!flushed) {
        noteFailure(static_cast<int>(::GetLastError()));
    }
    // Delete access, which the writing handle shares: the sweep's open, which shares nothing,
    // then fails on the file, while the move, which shares everything, does not.
    const HANDLE hold =
        ::CreateFileW(fileSystemPath(folder_->pathOf(temporaryName_)).c_str(), DELETE, SHARE_ALL,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    finishedHold_ = hold == INVALID_HANDLE_VALUE ? NO_HANDLE : nativeOf(hold);
    const bool closed = ::CloseHandle(handleOf(handle_)) != 0;
    if (!closed) {
        noteFailure(static_cast<int>(::GetLastError()));
    }
    handle_ = NO_HANDLE;
    return flushed && closed;
}

namespace {

// How long a move over a target that another program has open is tried again, and how often.
constexpr auto MOVE_RETRY_TIME = std::chrono::seconds(10);

constexpr auto MOVE_RETRY_PAUSE = std::chrono::milliseconds(50);

// FileRenameInfoEx, which mingw's headers hide behind a version they have wrong.
constexpr auto FILE_RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The form of a path that the rename by handle takes: NT's, \??\C:\... or \??\UNC\....
std::wstring ntPathOf(const std::wstring& path) {
    std::wstring full(::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        return {};
    }
    full.resize(length);
    if (startsWith(full, L"\\\\?\\")) {
        return L"\\??\\" + full.substr(4);
    }
    if (startsWith(full, L"\\\\")) {
        return L"\\??\\UNC\\" + full.substr(2);
    }
    return L"\\??\\" + full;
}

// Renames `temporary` over `target` with POSIX semantics (Windows 10 1709 and later, on NTFS):
// the target's name goes over even while another program has the target open, that program
// keeping the old file. The rename is then flushed, as MOVEFILE_WRITE_THROUGH would.
bool renameWithPosixSemantics(const std::wstring& temporary, const std::wstring& target) {
    const std::wstring name = ntPathOf(target);
    if (name.empty()) {
        return false;
    }
    const HANDLE handle =
        ::CreateFileW(temporary.c_str(), DELETE | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<unsigned char> request(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(request.data());
    rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    const bool renamed = ::SetFileInformationByHandle(handle, FILE_RENAME_INFO_EX, rename,
                                                      static_cast<DWORD>(request.size())) != 0 &&
                         ::FlushFileBuffers(handle) != 0;
    ::CloseHandle(handle);
    return renamed;
}

}  // namespace

// The new file takes over the hidden and system marks of the one it replaces, given to the
// temporary file before the move so that it never shows for a moment. A read-only target
// stays: that is its owner's protection, and MoveFileExW would refuse it anyway. Where the
// system has no POSIX rename, a target that another program holds open is tried again for a
// while, as that program may let it go.
CommitResult ReplacingOutput::moveIntoPlace() {
    const std::wstring temporary = fileSystemPath(folder_->pathOf(temporaryName_));
    const std::wstring target = fileSystemPath(folder_->pathOf(targetName_));
    const DWORD replaced = ::GetFileAttributesW(target.c_str());
    if (replaced != INVALID_FILE_ATTRIBUTES && (replaced & FILE_ATTRIBUTE_READONLY) != 0) {
        noteFailure(ERROR_FILE_READ_ONLY);
        discard();
        return CommitResult::ReplaceFailed;
    }
    const DWORD kept = replaced == INVALID_FILE_ATTRIBUTES
                           ? 0
                           : replaced & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (kept != 0) {
        ::SetFileAttributesW(temporary.c_str(), kept);
    }
    const auto deadline = std::chrono::steady_clock::now() + MOVE_RETRY_TIME;
    for (;;) {
        DWORD error = 0;
        {
            // The temporary file is moved and disarmed as one step for the console handler.
            const InterruptsHeldOff heldOff;
            if (renameWithPosixSemantics(temporary, target) ||
                ::MoveFileExW(temporary.c_str(), target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                forgetTemporary();
                return CommitResult::Done;
            }
            error = ::GetLastError();
        }
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            std::chrono::steady_clock::now() >= deadline) {
            noteFailure(static_cast<int>(error));
            break;
        }
        std::this_thread::sleep_for(MOVE_RETRY_PAUSE);
    }
    discard();
    return CommitResult::ReplaceFailed;
}

}  // namespace vorandel::platform
