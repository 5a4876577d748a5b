// The files a run reads: the input, whole or at offsets, and a small file such as the key
// file.
#include "windows_internal.h"

#include "platform/input_file.h"
#include "platform/paths.h"

namespace vorandel::platform {

SmallFile readSmallFile(const char* path, std::size_t maxBytes) {
    SmallFile file{SmallFileStatus::Read, {}, FileExposure::Private, true, 0};
    const std::wstring name = fileSystemPath(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        file.error = static_cast<int>(error);
        file.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                          ? SmallFileStatus::Missing
                          : SmallFileStatus::Unreadable;
        return file;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        file.error = ERROR_ACCESS_DENIED;
        file.status = SmallFileStatus::NotRegular;
        return file;
    }
    const HANDLE handle = openToRead(name);
    if (handle == INVALID_HANDLE_VALUE) {
        file.error = static_cast<int>(::GetLastError());
        file.status = SmallFileStatus::Unreadable;
        return file;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        file.status = SmallFileStatus::NotRegular;
    } else {
        file.bytes.resize(maxBytes);
        // The key file's text, before it is read in.
        keepOutOfSwap(file.bytes.data(), file.bytes.size());
        const IoResult read =
            readAll(handle, reinterpret_cast<unsigned char*>(file.bytes.data()), file.bytes.size());
        file.bytes.resize(read.count);
        if (read.failed) {
            file.error = read.error;
            file.status = SmallFileStatus::Unreadable;
        }
    }
    ::CloseHandle(handle);
    return file;
}

namespace {

// Why a file cannot be an input, before it is opened: 0 when it may be. Win32 takes the dots and
// spaces off the end of a name and opens another file ("notes.txt.vorandel." opens
// notes.txt.vorandel), and NTFS opens a stream's name as the file or a stream of it
// ("backup.tar.gz.vorandel::$DATA" opens backup.tar.gz.vorandel), while the output's name would
// come from the name as typed; such a name is refused, as it is for an output (".", ".." and a
// path that ends in a separator name folders, refused once open). So is a name that is not
// valid UTF-16, whose text no call takes. A device is never opened: a serial port may hold the
// first read for ever.
DWORD refusalOfName(const std::string& path) {
    if (!isValidUtf8(path)) {
        return NOT_VALID_UTF16;
    }
    const std::string name(fileNameOf(path));
    const bool namesAFolder = name.empty() || name == "." || name == "..";
    if ((!namesAFolder && !keepsNameAsGiven(name)) || namesAStream(path)) {
        return ERROR_INVALID_NAME;
    }
    return namesADevice(fileSystemPath(path)) ? NOT_A_DISK_FILE : 0;
}

// Why the open file cannot be an input: 0 when it is a file on a disk.
DWORD refusalOfFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION identity{};
    if (identityOf(handle, identity) &&
        (identity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    // A pipe, or a device named in a way that the name does not show.
    return ::GetFileType(handle) != FILE_TYPE_DISK ? NOT_A_DISK_FILE : 0;
}

}  // namespace

InputFile::InputFile(const char* path) : path_(path) {
    const DWORD refusal = refusalOfName(path_);
    if (refusal != 0) {
        openError_ = static_cast<int>(refusal);
        return;
    }
    const HANDLE handle = ::CreateFileW(fileSystemPath(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        openError_ = static_cast<int>(::GetLastError());
        return;
    }
    const DWORD fileRefusal = refusalOfFile(handle);
    if (fileRefusal != 0) {
        openError_ = static_cast<int>(fileRefusal);
        ::CloseHandle(handle);
        return;
    }
    handle_ = nativeOf(handle);
}

InputFile::~InputFile() {
    if (isOpen()) {
        ::CloseHandle(handleOf(handle_));
    }
}

IoResult InputFile::read(unsigned char* buffer, std::size_t size) {
    return readAll(handleOf(handle_), buffer, size);
}

IoResult InputFile::readAt(unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    return repeatUntilDone(
        size, ERROR_HANDLE_EOF, [&](std::size_t done, DWORD wanted, DWORD& count) {
            OVERLAPPED position = at(offset + done);
            return ::ReadFile(handleOf(handle_), buffer + done, wanted, &count, &position) != 0;
        });
}

bool InputFile::seekTo(std::uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handleOf(handle_), distance, nullptr, FILE_BEGIN) != 0;
}

std::optional<std::uint64_t> InputFile::size() const {
    LARGE_INTEGER size;
    if (::GetFileType(handleOf(handle_)) != FILE_TYPE_DISK ||
        !::GetFileSizeEx(handleOf(handle_), &size)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

FileTimes InputFile::times() const {
    FILETIME accessed{};
    FILETIME modified{};
    if (!::GetFileTime(handleOf(handle_), nullptr, &accessed, &modified)) {
        return {};
    }
    auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return {ticks(accessed), ticks(modified), true};
}

OutputAccess InputFile::outputAccess() const {
    return {false, 0};
}

bool InputFile::isSameFileAs(const char* path) const {
    const HANDLE other = ::CreateFileW(fileSystemPath(path).c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool known = identityOf(handleOf(handle_), mine) && identityOf(other, theirs);
    ::CloseHandle(other);
    return known && mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == theirs.nFileIndexHigh &&
           mine.nFileIndexLow == theirs.nFileIndexLow;
}

}  // namespace vorandel::platform
