// The steps of making an output and replacing a file with it in the output's folder, each
// naming its file by its path or by the open file: presence, links, copies, creating an armed
// file, its writes, the one flush of a file, the times, the hold of a finished file, the move
// into place (by a POSIX rename where the system has one), listing, and the sweep of the
// temporary files that ended runs left.
#include "windows_internal.h"
// After windows.h, which it needs.
#include <aclapi.h>  // SetNamedSecurityInfoW: the access list of a second name

#include <algorithm>  // std::copy
#include <chrono>     // the bounded retries of a busy target
#include <thread>     // sleep_for between tries
#include <vector>     // rename requests

#include "platform/output_steps.h"
#include "platform/paths.h"
#include "platform/temporary_name.h"
#include "test_seams.h"

namespace vorandel::platform {

OutputFolder::OutputFolder(std::string directory) : directory_(std::move(directory)) {}

OutputFolder::~OutputFolder() = default;

bool OutputFolder::isOpen() const {
    return true;
}

// Every call names its file by its whole path, so there is no folder held to be another.
bool holdsInput(const OutputFolder&, const std::string&, const InputFile&) {
    return true;
}

void removeFile(const OutputFolder& folder, const std::string& name) {
    ::DeleteFileW(fileSystemPath(folder.pathOf(name)).c_str());
}

// MoveFileExW refuses a read-only target; asking first saves a run all its work. A name that
// Win32 takes for a device (NUL, COM1) is no file that an output can take the place of.
bool cannotBeReplaced(const OutputFolder& folder, const std::string& name) {
    const std::wstring path = fileSystemPath(folder.pathOf(name));
    if (namesADevice(path)) {
        ::SetLastError(NOT_A_DISK_FILE);
        return true;
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return true;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetLastError(ERROR_FILE_READ_ONLY);
        return true;
    }
    return false;
}

// Win32 takes the dots and spaces off the end of a name, and NTFS reads a colon in it as the
// start of a stream's name (X::$DATA is X itself): either would reach another file. A name that
// is not valid UTF-16 has no text that a call takes.
bool keepsNameAsGiven(const std::string& name) {
    if (!isValidUtf8(name)) {
        ::SetLastError(NOT_VALID_UTF16);
        return false;
    }
    if (name.empty() || name.back() == '.' || name.back() == ' ' ||
        name.find(':') != std::string::npos) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

// Outputs get the folder's usual permissions on Windows.
OutputAccess narrowedToReplaced(const OutputFolder&, const std::string&, OutputAccess access) {
    return access;
}

namespace {

// A new file under `name`, created only if no file of that name exists, and armed for
// removal on Ctrl+C. INVALID_HANDLE_VALUE, with the error kept, when it cannot be made.
HANDLE createArmedHandle(const std::wstring& name, const SECURITY_ATTRIBUTES* security,
                         int& signalSlot) {
    const InterruptsHeldOff heldOff;
    // CREATE_NEW: never reuse a name that someone else put there.
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                        const_cast<SECURITY_ATTRIBUTES*>(security), CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        signalSlot = interruptSlots.arm(-1, name);
    }
    return handle;
}

}  // namespace

NativeHandle createArmedFile(const OutputFolder& folder, const std::string& name,
                             const OutputAccess& access, int& signalSlot, bool& nameTaken) {
    OwnerOnlySecurity ownerOnly;
    return createArmedFileUnder(ownerOnly.attributes(), folder, name, access, signalSlot,
                                nameTaken);
}

// An owner-only file whose access list cannot be made is not made at all: it would otherwise
// get whatever the folder lets it inherit.
NativeHandle createArmedFileUnder(const SECURITY_ATTRIBUTES* ownerOnly, const OutputFolder& folder,
                                  const std::string& name, const OutputAccess& access,
                                  int& signalSlot, bool& nameTaken) {
    nameTaken = false;
    if (access.ownerOnly && ownerOnly == nullptr) {
        ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return NO_HANDLE;
    }
    const HANDLE handle = createArmedHandle(fileSystemPath(folder.pathOf(name)),
                                            access.ownerOnly ? ownerOnly : nullptr, signalSlot);
    nameTaken = handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS;
    return handle == INVALID_HANDLE_VALUE ? NO_HANDLE : nativeOf(handle);
}

bool closeFile(NativeHandle handle) {
    return ::CloseHandle(handleOf(handle)) != 0;
}

Presence presenceOf(const OutputFolder& folder, const std::string& name) {
    if (::GetFileAttributesW(fileSystemPath(folder.pathOf(name)).c_str()) !=
        INVALID_FILE_ATTRIBUTES) {
        return Presence::Present;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Presence::Absent
                                                                          : Presence::Unknown;
}

bool isRegularFile(const OutputFolder& folder, const std::string& name) {
    const DWORD attributes = ::GetFileAttributesW(fileSystemPath(folder.pathOf(name)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// The second name shares the file's access list: for an owner-only backup the file is given
// the owner-only one, as the POSIX side's chmod does, which is harmless since the target is
// about to be replaced. Where that list cannot be set, the second name goes again and the file
// is copied instead.
NewName linkAs(const OutputFolder& folder, const std::string& name, const std::string& newName,
               BackupAccess access) {
    const std::wstring link = fileSystemPath(folder.pathOf(newName));
    if (!::CreateHardLinkW(link.c_str(), fileSystemPath(folder.pathOf(name)).c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_ALREADY_EXISTS            ? NewName::Taken
               : meansNotThere(static_cast<int>(error)) ? NewName::Gone
                                                        : NewName::Failed;
    }
    if (access == BackupAccess::AsReplaced) {
        return NewName::Made;
    }
    const OwnerOnlySecurity ownerOnly;
    ACL* const accessList = ownerOnly.accessList();
    if (accessList == nullptr ||
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(link.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, accessList, nullptr) != ERROR_SUCCESS) {
        ::DeleteFileW(link.c_str());
        return NewName::Failed;
    }
    return NewName::Made;
}

NativeHandle openToCopy(const OutputFolder& folder, const std::string& name) {
    const HANDLE handle = openToRead(fileSystemPath(folder.pathOf(name)));
    if (handle == INVALID_HANDLE_VALUE) {
        return NO_HANDLE;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        // A file is there, though none to copy: never an earlier call's "not found".
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return NO_HANDLE;
    }
    return nativeOf(handle);
}

bool meansNotThere(int error) {
    return error == ERROR_FILE_NOT_FOUND;
}

std::optional<std::uint64_t> sizeOf(NativeHandle handle) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(handle), &size)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

// The copy keeps the folder's usual permissions, as every output in it does.
void giveOwnerAndModeOf(NativeHandle, NativeHandle) {}

IoResult readSome(NativeHandle handle, unsigned char* buffer, std::size_t size) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(size, MAX_CALL_BYTES));
    if (!::ReadFile(handleOf(handle), buffer, wanted, &count, nullptr)) {
        const DWORD error = ::GetLastError();
        return {0, error != ERROR_BROKEN_PIPE,
                error != ERROR_BROKEN_PIPE ? static_cast<int>(error) : 0};
    }
    return {count, false};
}

IoResult writeAll(NativeHandle handle, const unsigned char* data, std::size_t size) {
    return writeAllOf(handleOf(handle), data, size);
}

IoResult writeAllAt(NativeHandle handle, const unsigned char* data, std::size_t size,
                    std::uint64_t offset) {
    return repeatUntilDone(size, 0, [&](std::size_t done, DWORD wanted, DWORD& count) {
        OVERLAPPED position = at(offset + done);
        return ::WriteFile(handleOf(handle), data + done, wanted, &count, &position) != 0;
    });
}

bool seekTo(NativeHandle handle, std::uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handleOf(handle), distance, nullptr, FILE_BEGIN) != 0;
}

// FlushFileBuffers writes the file's data and its metadata alike.
bool syncFile(NativeHandle handle, SyncScope) {
    return ::FlushFileBuffers(handleOf(handle)) != 0;
}

int startWritingBack(NativeHandle, std::uint64_t, std::size_t) {
    // Windows writes a file's cached pages back on its own schedule; nothing to start.
    return 0;
}

int settleWritingBack(NativeHandle, std::uint64_t, std::size_t) {
    // Nor is there a range to wait for: the cache manager keeps its own bounds.
    return 0;
}

int syncWrittenData(NativeHandle) {
    // A handle opened for synchronous I/O takes its requests one at a time: a flush on it
    // would hold up the writes it is meant to run beside. Windows' lazy writer already
    // writes the file back as it goes, and the flush of the commit does the rest.
    return 0;
}

void setTimes(NativeHandle handle, const FileTimes& times) {
    auto fileTime = [](std::uint64_t ticks) {
        return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    };
    const FILETIME accessed = fileTime(times.accessed);
    const FILETIME modified = fileTime(times.modified);
    ::SetFileTime(handleOf(handle), nullptr, &accessed, &modified);
}

// No file made on Windows bears its maker's mark.
void removeMakerMark(NativeHandle) {}

// Delete access, which the writing handle shares: the sweep's open, which shares nothing,
// then fails on the file, while the move, which shares everything, does not.
NativeHandle holdFinished(const OutputFolder& folder, const std::string& name, NativeHandle) {
    const HANDLE hold =
        ::CreateFileW(fileSystemPath(folder.pathOf(name)).c_str(), DELETE, SHARE_ALL, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return hold == INVALID_HANDLE_VALUE ? NO_HANDLE : nativeOf(hold);
}

namespace {

// The output's folder itself, in the form the system takes.
std::wstring systemPathOf(const OutputFolder& folder) {
    return fileSystemPath(folderPath(folder.pathOf("")));
}

// What a flush of a folder reports where the file system, or the share it lies on, flushes no
// folder; any other error is a write that did not reach the disk.
bool flushesNoFolder(DWORD error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED;
}

}  // namespace

// A renamed file's new name is written through by MOVEFILE_WRITE_THROUGH, but a hard link and a
// new file are not: the folder, opened as a folder (FILE_FLAG_BACKUP_SEMANTICS) with the right
// to add a file to it, which a flush needs and the run has just used, is flushed, so that a
// backup's name is on the disk before the move that needs it. Where the system lets no folder
// be opened so or flushed, nothing more can be done, and the run goes on.
bool syncFolder(const OutputFolder& folder) {
    const HANDLE handle =
        ::CreateFileW(systemPathOf(folder).c_str(), FILE_ADD_FILE, SHARE_ALL, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return true;
    }
    const bool flushed = syncFile(nativeOf(handle));
    const DWORD error = flushed ? 0 : ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(error);
    return flushed || flushesNoFolder(error);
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
                         syncFile(nativeOf(handle));
    ::CloseHandle(handle);
    return renamed;
}

}  // namespace

// The new file takes over the hidden and system marks of the one it replaces, given to the
// temporary file before the move so that it never shows for a moment. A read-only target
// stays: that is its owner's protection, and MoveFileExW would refuse it anyway. Where the
// system has no POSIX rename, a target that another program holds open is tried again for a
// while, as that program may let it go.
Moved moveOver(const OutputFolder& folder, const std::string& name, const std::string& target,
               int& signalSlot) {
    const std::wstring temporary = fileSystemPath(folder.pathOf(name));
    const std::wstring replacedPath = fileSystemPath(folder.pathOf(target));
    const DWORD replaced = ::GetFileAttributesW(replacedPath.c_str());
    if (replaced != INVALID_FILE_ATTRIBUTES && (replaced & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetLastError(ERROR_FILE_READ_ONLY);
        return Moved::Failed;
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
            if (renameWithPosixSemantics(temporary, replacedPath) ||
                ::MoveFileExW(temporary.c_str(), replacedPath.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                disarm(signalSlot);
                signalSlot = -1;
                return Moved::Done;
            }
            error = ::GetLastError();
        }
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            std::chrono::steady_clock::now() >= deadline) {
            ::SetLastError(error);
            return Moved::Failed;
        }
        std::this_thread::sleep_for(MOVE_RETRY_PAUSE);
    }
}

// MOVEFILE_WRITE_THROUGH, or the flush of the renamed file, has made the move durable.
void makeMoveDurable(const OutputFolder&) {}

std::vector<std::string> namesIn(const OutputFolder& folder) {
    std::vector<std::string> names;
    std::wstring pattern = systemPathOf(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
        pattern.back() != L':') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(utf8(name));
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

namespace {

// A temporary file that nothing has changed for this long is no longer in the making.
constexpr std::int64_t STALE_AFTER_SECONDS = 10;

// Whether nothing has changed the file for a while: both its last write time, which any
// program may set (a finished output has its input's), and its change time, which the system
// sets whenever the file changes, lie that long from now, in the past or in the future (a date
// ahead of the clock is one that a clock set back, or another machine's, gave). A file system
// that keeps no change time answers with the write time for both.
bool isUnchangedForAWhile(HANDLE handle) {
    FILE_BASIC_INFO times{};
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
        return false;
    }
    const std::int64_t nowTicks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    auto isFarFromNow = [&](const LARGE_INTEGER& when) {
        constexpr std::int64_t TICKS_PER_SECOND = 10000000;  // 100-nanosecond ticks
        const std::int64_t distance = nowTicks - when.QuadPart;
        return distance >= STALE_AFTER_SECONDS * TICKS_PER_SECOND ||
               distance <= -STALE_AFTER_SECONDS * TICKS_PER_SECOND;
    };
    const LARGE_INTEGER changed =
        times.ChangeTime.QuadPart != 0 ? times.ChangeTime : times.LastWriteTime;
    return isFarFromNow(times.LastWriteTime) && isFarFromNow(changed);
}

// The path of the file open as `handle`, as the system resolves it; empty if it cannot say.
std::wstring finalPathOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);  // the size asked for, with room for the terminating NUL
    }
}

}  // namespace

// The file's attributes show a Windows link; under wine, a Unix symbolic link looks like a
// plain file to every call but this one, and deleting through the handle would delete the file
// it leads to. Where the system cannot tell the paths, the attributes alone decide.
bool isNamedIn(HANDLE handle, const OutputFolder& folder, const std::string& name) {
    const HANDLE folderHandle =
        ::CreateFileW(systemPathOf(folder).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folderHandle == INVALID_HANDLE_VALUE) {
        return true;
    }
    std::wstring expected = finalPathOf(folderHandle);
    ::CloseHandle(folderHandle);
    const std::wstring actual = finalPathOf(handle);
    if (expected.empty() || actual.empty()) {
        return true;
    }
    if (expected.back() != L'\\') {
        expected += L'\\';
    }
    expected += wide(name);
    return ::CompareStringOrdinal(actual.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A live run holds its temporary file open, sharing only its deletion: an open that shares
// nothing fails on it, on an SMB share too, where the server keeps every client's sharing. A
// file that this open gets is no run's any more, whatever this machine's clock says of its
// times; the times only keep a file that is still being made.
void removeStaleTemporaries(const OutputFolder& folder, NativeHandle, const std::string& madeName) {
    for (const std::string& name : namesIn(folder)) {
        if (name == madeName || !isTemporaryName(name)) {
            continue;
        }
        const HANDLE handle =
            ::CreateFileW(fileSystemPath(folder.pathOf(name)).c_str(),
                          DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            continue;
        }
        BY_HANDLE_FILE_INFORMATION identity{};
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (identityOf(handle, identity) &&
            (identity.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            isUnchangedForAWhile(handle) && ownedByCurrentUser(handle) &&
            isNamedIn(handle, folder, name)) {
            ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                         sizeof disposition);
        }
        ::CloseHandle(handle);
    }
}

}  // namespace vorandel::platform
