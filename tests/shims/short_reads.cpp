// Preloaded into the program by the tests (LD_PRELOAD) to make the system's reads of some files
// short, as they may be: each read and positional read of a regular file under the folder that
// VORANDEL_SHORT_READS_UNDER names moves at most half of what it was asked for, at least one
// byte, and returns that count. The program must go on from where each one stopped. Every
// other file is left alone, so that a loader or an emulator, such as wine, that reads its own
// files through the same calls is not disturbed.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whether the descriptor is a regular file whose path lies under the folder named.
bool isShortened(int descriptor) {
    const char* folder = std::getenv("VORANDEL_SHORT_READS_UNDER");
    struct stat status {};
    if (folder == nullptr || *folder == '\0' || ::fstat(descriptor, &status) != 0 ||
        !S_ISREG(status.st_mode)) {
        return false;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length < 0) {
        return false;
    }
    path[length] = '\0';
    const std::size_t folderLength = std::strlen(folder);
    return std::strncmp(path, folder, folderLength) == 0 && path[folderLength] == '/';
}

std::size_t shortened(int descriptor, std::size_t count) {
    return count > 1 && isShortened(descriptor) ? count / 2 : count;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int descriptor, void* buffer, std::size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
    return real(descriptor, buffer, shortened(descriptor, count));
}

ssize_t pread64(int descriptor, void* buffer, std::size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t, off64_t)>("pread64");
    return real(descriptor, buffer, shortened(descriptor, count), offset);
}

ssize_t pread(int descriptor, void* buffer, std::size_t count, off_t offset) {
    return pread64(descriptor, buffer, count, offset);
}

}  // extern "C"
