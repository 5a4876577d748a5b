// POSIX side of the platform layer: file descriptors, fsync, rename and getrandom.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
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
#include "replace_steps.h"

namespace vorandel::platform {

namespace {

// The temporary files a signal must remove: the program's one piece of global state, since
// a signal handler can reach nothing else.
InterruptSlots<char> interruptSlots;

// The signals whose default action ends the process and that a handler can catch: each of
// them removes the temporary files first. SIGPIPE and SIGXFSZ are not here: they are ignored.
sigset_t fatalSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signalNumber :
         {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
          SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS}) {
        sigaddset(&signals, signalNumber);
    }
#if defined(__linux__)
    for (int signalNumber : {SIGSTKFLT, SIGPWR, SIGPOLL}) {
        sigaddset(&signals, signalNumber);
    }
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        sigaddset(&signals, signalNumber);
    }
#endif
    return signals;
}

// Runs with every fatal signal blocked, so that a second one, however soon it comes, waits
// until the files are gone. Then the signal's default action is restored and the signal
// raised again, to end the process with the status it always gives; it is delivered as
// soon as it is unblocked. Only async-signal-safe calls.
extern "C" void removeTemporariesAndStop(int signalNumber) {
    interruptSlots.removeArmed([](const char* path) { ::unlink(path); });
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// Holds the fatal signals back on this thread, so that a file is never left between being
// created and being armed for removal.
class FatalSignalsBlocked {
  public:
    FatalSignalsBlocked() {
        const sigset_t signals = fatalSignals();
        ::pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    }
    ~FatalSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    FatalSignalsBlocked(const FatalSignalsBlocked&) = delete;
    FatalSignalsBlocked& operator=(const FatalSignalsBlocked&) = delete;

  private:
    sigset_t previous_;
};

constexpr mode_t OWNER_ONLY_MODE = 0600;
constexpr std::size_t COPY_BUFFER_BYTES = 64 * 1024;

int descriptor(NativeHandle handle) {
    return static_cast<int>(handle);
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

bool writeAll(int handle, const unsigned char* data, std::size_t size) {
    const ReadResult written = repeatUntilDone(
        size, [&](std::size_t done) { return ::write(handle, data + done, size - done); });
    return !written.failed && written.count == size;
}

bool copyContents(int input, int output) {
    unsigned char buffer[COPY_BUFFER_BYTES];
    for (;;) {
        const ReadResult read = repeatUntilDone(sizeof buffer, [&](std::size_t done) {
            return ::read(input, buffer + done, sizeof buffer - done);
        });
        if (read.failed || !writeAll(output, buffer, read.count)) {
            return false;
        }
        if (read.count < sizeof buffer) {
            return true;
        }
    }
}

}  // namespace

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void removeFile(const std::string& path) {
    ::unlink(path.c_str());
}

// A rename replaces a file whatever its mode, as every POSIX tool that writes a whole new
// file does.
bool cannotBeReplaced(const std::string& target) {
    struct stat status {};
    return ::stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Owner-only files are 0600 whatever the umask, before anything is written to them.
NativeHandle createArmedFile(const std::string& name, const OutputAccess& access, int& signalSlot,
                             bool& nameTaken) {
    const FatalSignalsBlocked blocked;
    const mode_t mode = static_cast<mode_t>(access.mode);
    // O_EXCL: never reuse or follow a name that someone else put there.
    const int handle = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    nameTaken = handle < 0 && errno == EEXIST;
    if (handle < 0) {
        return NO_HANDLE;
    }
    signalSlot = interruptSlots.arm(name);
    if (access.ownerOnly && ::fchmod(handle, OWNER_ONLY_MODE) != 0) {
        ::close(handle);
        ::unlink(name.c_str());
        interruptSlots.release(signalSlot);
        signalSlot = -1;
        return NO_HANDLE;
    }
    return handle;
}

void closeFile(NativeHandle handle) {
    ::close(descriptor(handle));
}

void disarm(int signalSlot) {
    interruptSlots.release(signalSlot);
}

Presence presenceOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        return Presence::Present;
    }
    return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

NewName linkAs(const std::string& target, const std::string& name) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return NewName::Failed;
    }
    if (::link(target.c_str(), name.c_str()) != 0) {
        return errno == EEXIST ? NewName::Taken : NewName::Failed;
    }
    // The same file as the target until the target is replaced: tightening it is harmless.
    ::chmod(name.c_str(), OWNER_ONLY_MODE);
    return NewName::Made;
}

NewName copyAs(const std::string& target, const std::string& name) {
    const int input = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (input < 0) {
        return NewName::Failed;
    }
    struct stat status {};
    if (::fstat(input, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(input);
        return NewName::Failed;
    }
    int slot = -1;
    bool taken = false;
    const NativeHandle created = createArmedFile(name, OWNER_ONLY, slot, taken);
    if (created == NO_HANDLE) {
        ::close(input);
        return taken ? NewName::Taken : NewName::Failed;
    }
    const int output = descriptor(created);
    bool copied = copyContents(input, output) && ::fsync(output) == 0;
    copied = ::close(output) == 0 && copied;
    ::close(input);
    if (!copied) {
        ::unlink(name.c_str());
    }
    interruptSlots.release(slot);
    return copied ? NewName::Made : NewName::Failed;
}

FolderLock::FolderLock(const std::string& directory) {
    const int handle =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        return;
    }
    // An flock on the folder itself, which every run can open; a signal may interrupt the wait.
    int locked = ::flock(handle, LOCK_EX);
    while (locked != 0 && errno == EINTR) {
        locked = ::flock(handle, LOCK_EX);
    }
    if (locked != 0) {
        ::close(handle);
        return;
    }
    handle_ = handle;
}

FolderLock::~FolderLock() {
    if (handle_ != NO_HANDLE) {
        ::close(descriptor(handle_));
    }
}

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

OutputAccess InputFile::outputAccess() const {
    struct stat status {};
    if (::fstat(descriptor(handle_), &status) != 0) {
        return OWNER_ONLY;
    }
    return {false, static_cast<std::uint32_t>(status.st_mode & 0777)};
}

bool InputFile::isSameFileAs(const char* path) const {
    struct stat mine {};
    struct stat other {};
    if (::fstat(descriptor(handle_), &mine) != 0 || ::stat(path, &other) != 0) {
        return false;
    }
    return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

bool ReplacingOutput::write(const unsigned char* data, std::size_t size) {
    return writeAll(descriptor(handle_), data, size);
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

bool ReplacingOutput::syncWritten() {
#if defined(__linux__)
    // The file's data and its size, without the times that fsync would also write.
    const bool synced = ::fdatasync(descriptor(handle_)) == 0;
#else
    const bool synced = ::fsync(descriptor(handle_)) == 0;
#endif
    if (!synced) {
        earlySyncFailed_ = true;
    }
    return synced;
}

bool ReplacingOutput::syncAndCloseFile() {
    const bool synced = ::fsync(descriptor(handle_)) == 0;
    const bool closed = ::close(descriptor(handle_)) == 0;
    handle_ = NO_HANDLE;
    return synced && closed;
}

CommitResult ReplacingOutput::moveIntoPlace() {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        discard();
        return CommitResult::ReplaceFailed;
    }
    // A signal from here on finds no file under the temporary name: harmless.
    forgetTemporary();
    syncDirectory(directoryOf(target_));
    return CommitResult::Done;
}

void removeTemporaryFilesOnInterrupt() {
    // A write to a closed pipe or past a file-size limit then fails and is reported as such.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    struct sigaction handler {};
    handler.sa_handler = removeTemporariesAndStop;
    handler.sa_mask = fatalSignals();
    handler.sa_flags = 0;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction current {};
        // nohup and shells that start background jobs leave some signals ignored on purpose.
        if (!sigismember(&handler.sa_mask, signalNumber) ||
            ::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signalNumber, &handler, nullptr);
    }
}

SmallFile readSmallFile(const char* path, std::size_t maxBytes) {
    SmallFile file{SmallFileStatus::Read, {}, FileExposure::Private};
    // Non-blocking, so that a named pipe cannot hold the run in open().
    const int handle = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (handle < 0) {
        file.status = errno == ENOENT ? SmallFileStatus::Missing : SmallFileStatus::Unreadable;
        return file;
    }
    struct stat status {};
    if (::fstat(handle, &status) != 0) {
        file.status = SmallFileStatus::Unreadable;
    } else if (!S_ISREG(status.st_mode)) {
        file.status = SmallFileStatus::NotRegular;
    } else {
        const bool othersOwn = status.st_uid != ::geteuid() && status.st_uid != 0;
        if (othersOwn || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            file.exposure = FileExposure::ControlledByOthers;
        } else if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
            file.exposure = FileExposure::ReadableByOthers;
        }
        file.bytes.resize(maxBytes);
        const ReadResult read = repeatUntilDone(maxBytes, [&](std::size_t done) {
            return ::read(handle, file.bytes.data() + done, maxBytes - done);
        });
        file.bytes.resize(read.count);
        if (read.failed) {
            file.status = SmallFileStatus::Unreadable;
        }
    }
    ::close(handle);
    return file;
}

BulkBuffer allocateBulkBuffer(std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;
    if (size >= HUGE_PAGE_BYTES) {
        const std::size_t rounded =
            (size + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
        void* memory = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
        if (memory != nullptr) {
            // Only a request: the buffer works the same in small pages.
            ::madvise(memory, rounded, MADV_HUGEPAGE);
        }
        return BulkBuffer(static_cast<unsigned char*>(memory));
    }
#endif
    return BulkBuffer(static_cast<unsigned char*>(std::malloc(size)));
}

unsigned usableProcessorCount() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

bool writeMessage(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void writeProgress(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool fillRandom(unsigned char* buffer, std::size_t size) {
    const ReadResult filled = repeatUntilDone(
        size, [&](std::size_t done) { return ::getrandom(buffer + done, size - done, 0); });
    return !filled.failed && filled.count == size;
}

}  // namespace vorandel::platform
