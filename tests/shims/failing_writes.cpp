// Preloaded into the program by the tests (LD_PRELOAD) to make one write fail, as a full disk
// does: with VORANDEL_FAILING_WRITE=N, the N-th write or positional write to a regular file, of
// the writes to regular files counted from the start of the process in whatever thread makes
// them, moves nothing and fails with ENOSPC. Writes to anything but a regular file (the
// messages) are neither counted nor failed, and neither are the writes before and after it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

bool isRegularFile(int descriptor) {
    const int savedErrno = errno;
    struct stat status {};
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    errno = savedErrno;
    return regular;
}

// Whether this write, to `descriptor`, is the one that fails.
bool fails(int descriptor) {
    static const long failing = [] {
        const char* setting = std::getenv("VORANDEL_FAILING_WRITE");
        return setting == nullptr ? 0L : std::strtol(setting, nullptr, 10);
    }();
    static std::atomic<long> written{0};
    return failing > 0 && isRegularFile(descriptor) && ++written == failing;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int descriptor, const void* data, std::size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t)>("write");
    if (fails(descriptor)) {
        errno = ENOSPC;
        return -1;
    }
    return real(descriptor, data, count);
}

ssize_t pwrite64(int descriptor, const void* data, std::size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off64_t)>("pwrite64");
    if (fails(descriptor)) {
        errno = ENOSPC;
        return -1;
    }
    return real(descriptor, data, count, offset);
}

ssize_t pwrite(int descriptor, const void* data, std::size_t count, off_t offset) {
    return pwrite64(descriptor, data, count, offset);
}

}  // extern "C"
