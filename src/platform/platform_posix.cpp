// POSIX side of the platform layer: file descriptors, fsync, rename and getrandom.
#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "interrupt_slots.h"
#include "platform.h"
#include "temporary_name.h"

namespace vorandel::platform {

namespace {

// The temporary files a signal must remove: the program's one piece of global state, since
// a signal handler can reach nothing else.
InterruptSlots<char> interruptSlots;

// Runs with the signal's default action already restored and the signal not blocked, so
// raising it again ends the process with the status the signal always gives. unlink and
// raise are async-signal-safe.
extern "C" void removeTemporariesAndStop(int signalNumber) {
    interruptSlots.removeArmed([](const char* path) { ::unlink(path); });
    ::raise(signalNumber);
}

constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

int descriptor(NativeHandle handle) {
    return static_cast<int>(handle);
}

// The directory part of a path, with its trailing slash; empty for a bare name.
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Repeats `call(done)`, a read or write of what is left from `done` on, until the whole size
// is done, a call returns 0 (the end of a file), or one fails with anything but EINTR.
template <class Call>
ReadResult repeatUntilDone(std::size_t size, Call call) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = call(done);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {done, true};
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    return {done, false};
}

bool isDirectory(const char* path) {
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Makes the rename itself durable. The target is already in place when this runs, so a
// failure here is not reported: the data was synced before the rename.
void syncDirectory(const std::string& directory) {
    const int handle =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        ::fsync(handle);
        ::close(handle);
    }
}

}  // namespace

InputFile::InputFile(const char* path) {
    const int handle = ::open(path, O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        return;
    }
    struct stat status {};
    if (::fstat(handle, &status) != 0 || S_ISDIR(status.st_mode)) {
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

ReadResult InputFile::read(unsigned char* buffer, std::size_t size) {
    return repeatUntilDone(size, [&](std::size_t done) {
        return ::read(descriptor(handle_), buffer + done, size - done);
    });
}

ReadResult InputFile::readAt(unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    return repeatUntilDone(size, [&](std::size_t done) {
        return ::pread(descriptor(handle_), buffer + done, size - done,
                       static_cast<off_t>(offset + done));
    });
}

bool InputFile::seekTo(std::uint64_t offset) {
    return ::lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::optional<std::uint64_t> InputFile::regularFileSize() const {
    struct stat status {};
    if (::fstat(descriptor(handle_), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

bool InputFile::isSameFileAs(const char* path) const {
    struct stat mine {};
    struct stat other {};
    if (::fstat(descriptor(handle_), &mine) != 0 || ::stat(path, &other) != 0) {
        return false;
    }
    return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

ReplacingOutput::ReplacingOutput(const char* target, FileAccess access) : target_(target) {
    if (isDirectory(target)) {
        return;
    }
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    const std::string directory = directoryOf(target_);
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        std::string name;
        if (!makeTemporaryName(directory, name)) {
            return;
        }
        // O_EXCL: never reuse or follow a name that someone else put there.
        const int handle = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (handle >= 0) {
            handle_ = handle;
            temporary_ = name;
            // Only once the file is ours: the name may have belonged to someone else before.
            signalSlot_ = interruptSlots.arm(temporary_);
            return;
        }
        if (errno != EEXIST) {
            return;
        }
    }
}

ReplacingOutput::~ReplacingOutput() {
    discard();
}

bool ReplacingOutput::write(const unsigned char* data, std::size_t size) {
    const ReadResult written = repeatUntilDone(size, [&](std::size_t done) {
        return ::write(descriptor(handle_), data + done, size - done);
    });
    return !written.failed && written.count == size;
}

bool ReplacingOutput::writeAt(const unsigned char* data, std::size_t size, std::uint64_t offset) {
    const ReadResult written = repeatUntilDone(size, [&](std::size_t done) {
        return ::pwrite(descriptor(handle_), data + done, size - done,
                        static_cast<off_t>(offset + done));
    });
    return !written.failed && written.count == size;
}

bool ReplacingOutput::seekTo(std::uint64_t offset) {
    return ::lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void ReplacingOutput::startWriteback(std::uint64_t offset, std::size_t size) {
#if defined(__linux__)
    ::sync_file_range(descriptor(handle_), static_cast<off_t>(offset), static_cast<off_t>(size),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)size;
#endif
}

CommitResult ReplacingOutput::commit() {
    const bool synced = ::fsync(descriptor(handle_)) == 0;
    const bool closed = ::close(descriptor(handle_)) == 0;
    handle_ = NO_HANDLE;
    if (!synced || !closed) {
        discard();
        return CommitResult::WriteFailed;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        discard();
        return CommitResult::ReplaceFailed;
    }
    // A signal from here on finds no file under the temporary name: harmless.
    forgetTemporary();
    syncDirectory(directoryOf(target_));
    return CommitResult::Done;
}

void ReplacingOutput::forgetTemporary() {
    interruptSlots.release(signalSlot_);
    signalSlot_ = -1;
    temporary_.clear();
}

void ReplacingOutput::discard() {
    if (isOpen()) {
        ::close(descriptor(handle_));
        handle_ = NO_HANDLE;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forgetTemporary();
    }
}

void removeTemporaryFilesOnInterrupt() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // nohup and shells that start background jobs leave some signals ignored on purpose.
        if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction handler {};
        handler.sa_handler = removeTemporariesAndStop;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(signalNumber, &handler, nullptr);
    }
}

unsigned usableProcessorCount() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return std::max(1, CPU_COUNT(&allowed));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

bool fillRandom(unsigned char* buffer, std::size_t size) {
    const ReadResult filled = repeatUntilDone(
        size, [&](std::size_t done) { return ::getrandom(buffer + done, size - done, 0); });
    return !filled.failed && filled.count == size;
}

}  // namespace vorandel::platform
