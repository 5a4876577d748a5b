// Preloaded into the program by the tests (LD_PRELOAD) to give one file a bad block, as a
// failing disk has: VORANDEL_BAD_BLOCK="NAME:OFFSET" makes the 4096 bytes from OFFSET of the
// file named NAME (its last path component) unreadable. A read or positional read that starts
// before them and reaches into them moves the bytes up to OFFSET only, and returns that count,
// as the system does; one that starts among them fails with EIO. With
// VORANDEL_BAD_BLOCK_ENDS_FIRST set, the first read that starts among them finds the end of the
// file instead, as a network file system may report before the error it meets. Every other
// read, of that file or of any other, is left alone.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr off64_t BAD_BLOCK_BYTES = 4096;

struct BadBlock {
    std::string name;
    off64_t offset = -1;
};

BadBlock badBlockFromEnvironment() {
    BadBlock block;
    const char* setting = std::getenv("VORANDEL_BAD_BLOCK");
    const char* colon = setting == nullptr ? nullptr : std::strrchr(setting, ':');
    if (colon != nullptr) {
        block.name.assign(setting, colon);
        block.offset = std::strtoll(colon + 1, nullptr, 10);
    }
    return block;
}

const BadBlock& badBlock() {
    static const BadBlock block = badBlockFromEnvironment();
    return block;
}

// Whether the descriptor is open on the file with the bad block. Leaves errno as it was.
bool holdsBadBlock(int descriptor) {
    const BadBlock& block = badBlock();
    if (block.offset < 0) {
        return false;
    }
    const int savedErrno = errno;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    errno = savedErrno;
    if (length <= 0) {
        return false;
    }
    path[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    return block.name == (slash == nullptr ? path : slash + 1);
}

// How much of `count` bytes from `offset` of the file with the bad block may be read: all of
// it, or up to the bad block; -1 (EIO) when the read starts in it, or 0 the first time there
// when the end of the file comes first.
ssize_t readable(std::size_t count, off64_t offset) {
    const auto asked = static_cast<ssize_t>(count);
    const off64_t bad = badBlock().offset;
    if (offset >= bad + BAD_BLOCK_BYTES || offset + asked <= bad) {
        return asked;
    }
    if (offset < bad) {
        return static_cast<ssize_t>(bad - offset);
    }
    static std::atomic<bool> endFound{std::getenv("VORANDEL_BAD_BLOCK_ENDS_FIRST") == nullptr};
    return endFound.exchange(true) ? -1 : 0;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pread64(int descriptor, void* buffer, std::size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t, off64_t)>("pread64");
    if (!holdsBadBlock(descriptor)) {
        return real(descriptor, buffer, count, offset);
    }
    const ssize_t allowed = readable(count, offset);
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    return real(descriptor, buffer, static_cast<std::size_t>(allowed), offset);
}

ssize_t pread(int descriptor, void* buffer, std::size_t count, off_t offset) {
    return pread64(descriptor, buffer, count, offset);
}

ssize_t read(int descriptor, void* buffer, std::size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
    if (!holdsBadBlock(descriptor)) {
        return real(descriptor, buffer, count);
    }
    const ssize_t allowed = readable(count, ::lseek64(descriptor, 0, SEEK_CUR));
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    return real(descriptor, buffer, static_cast<std::size_t>(allowed));
}

}  // extern "C"
