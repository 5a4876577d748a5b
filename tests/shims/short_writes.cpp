// Preloaded into the program by the tests (LD_PRELOAD) to make the system's writes to regular
// files short, as they may be: each write and positional write moves at most half of what it
// was given, at least one byte, and returns that count. The program must go on from where each
// one stopped. Writes to anything but a regular file (the messages) are left alone.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

namespace {

bool isRegularFile(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

std::size_t shortened(int descriptor, std::size_t count) {
    return count > 1 && isRegularFile(descriptor) ? count / 2 : count;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int descriptor, const void* data, std::size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t)>("write");
    return real(descriptor, data, shortened(descriptor, count));
}

ssize_t pwrite64(int descriptor, const void* data, std::size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off64_t)>("pwrite64");
    return real(descriptor, data, shortened(descriptor, count), offset);
}

ssize_t pwrite(int descriptor, const void* data, std::size_t count, off_t offset) {
    return pwrite64(descriptor, data, count, offset);
}

}  // extern "C"
