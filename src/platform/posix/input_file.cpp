// The files a run reads: the input, whole or at offsets, and a small file such as the key
// file, with who besides its owner may change or read it.
#include "platform/input_file.h"

#include <fcntl.h>     // open
#include <sys/stat.h>  // fstat, stat
#include <unistd.h>    // read, pread, lseek, close

#include <cerrno>  // errno

#include "posix_internal.h"

namespace vorandel::platform {

SmallFile readSmallFile(const char* path, std::size_t maxBytes) {
    SmallFile file{SmallFileStatus::Read, {}, FileExposure::Private, true, 0};
    // Non-blocking, so that a named pipe cannot hold the run in open().
    const int handle = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (handle < 0) {
        file.error = errno;
        file.status = errno == ENOENT ? SmallFileStatus::Missing : SmallFileStatus::Unreadable;
        return file;
    }
    struct stat status {};
    if (::fstat(handle, &status) != 0) {
        file.error = errno;
        file.status = SmallFileStatus::Unreadable;
    } else if (!S_ISREG(status.st_mode)) {
        file.error = S_ISDIR(status.st_mode) ? EISDIR : 0;
        file.status = SmallFileStatus::NotRegular;
    } else {
        file.exposure = exposureOf(path, handle, status, file.openFolder);
        file.permissionsKept = fileSystemKeepsPermissions(handle);
        file.bytes.resize(maxBytes);
        // The key file's text, before it is read in.
        keepOutOfSwap(file.bytes.data(), file.bytes.size());
        const IoResult read = repeatUntilDone(maxBytes, [&](std::size_t done) {
            return ::read(handle, file.bytes.data() + done, maxBytes - done);
        });
        file.bytes.resize(read.count);
        if (read.failed) {
            file.error = read.error;
            file.status = SmallFileStatus::Unreadable;
        }
    }
    ::close(handle);
    return file;
}

InputFile::InputFile(const char* path) : path_(path) {
    const int handle = ::open(path, O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        openError_ = errno;
        return;
    }
    struct stat status {};
    if (::fstat(handle, &status) != 0 || S_ISDIR(status.st_mode)) {
        openError_ = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(handle);
        return;
    }
    handle_ = handle;
}

InputFile::~InputFile() {
    if (isOpen()) {
        ::close(descriptor(handle_));
    }
}

IoResult InputFile::read(unsigned char* buffer, std::size_t size) {
    return repeatUntilDone(size, [&](std::size_t done) {
        return ::read(descriptor(handle_), buffer + done, size - done);
    });
}

IoResult InputFile::readAt(unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    return repeatUntilDone(size, [&](std::size_t done) {
        return ::pread(descriptor(handle_), buffer + done, size - done,
                       static_cast<off_t>(offset + done));
    });
}

bool InputFile::seekTo(std::uint64_t offset) {
    return ::lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::optional<std::uint64_t> InputFile::size() const {
    struct stat status {};
    if (::fstat(descriptor(handle_), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

FileTimes InputFile::times() const {
    struct stat status {};
    if (::fstat(descriptor(handle_), &status) != 0) {
        return {};
    }
    auto nanoseconds = [](const timespec& time) {
        return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
               static_cast<std::uint64_t>(time.tv_nsec);
    };
    const StatusTimes times = timesIn(status);
    return {nanoseconds(times.accessed), nanoseconds(times.modified), true};
}

OutputAccess InputFile::outputAccess() const {
    struct stat status {};
    if (::fstat(descriptor(handle_), &status) != 0) {
        return OWNER_ONLY;
    }
    return {false, static_cast<std::uint32_t>(
                       permissionBitsWithin(status, accessListOf(descriptor(handle_))))};
}

bool InputFile::isSameFileAs(const char* path) const {
    struct stat mine {};
    struct stat other {};
    if (::fstat(descriptor(handle_), &mine) != 0) {
        return false;
    }
    // Some file systems that ignore case give each spelling of a name a number of its own.
    return (::stat(path, &other) == 0 && sameFile(mine, other)) || sameNameButForCase(path_, path);
}

}  // namespace vorandel::platform
