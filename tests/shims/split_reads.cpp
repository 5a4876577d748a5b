// Preloaded into the program by the tests (LD_PRELOAD) to make a read stop short in the middle
// of what it was asked for, and then give the rest, as a system may: with
// VORANDEL_SPLIT_READS="NAMES:OFFSET", a read or positional read of a named file that starts
// before OFFSET and reaches past it moves only the bytes up to OFFSET, and returns that count.
// NAMES is a comma-separated list of last path components; one that ends in '*' names every file
// whose name starts with what comes before the '*' (the program's temporary files,
// "vorandel-*"). With VORANDEL_SPLIT_READS_END_FIRST set, the first read of each named file that
// starts at OFFSET finds the end of the file instead, as a network file system may report
// before the rest is there; every later read there moves the rest. Every other read, of those
// files or of any other, is left alone.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Split {
    std::vector<std::string> names;
    off64_t offset = -1;
    bool endFirst = false;
};

Split splitFromEnvironment() {
    Split split;
    const char* setting = std::getenv("VORANDEL_SPLIT_READS");
    const char* colon = setting == nullptr ? nullptr : std::strrchr(setting, ':');
    if (colon == nullptr) {
        return split;
    }
    const std::string names(setting, colon);
    for (std::size_t start = 0; start <= names.size();) {
        const std::size_t comma = std::min(names.find(',', start), names.size());
        split.names.push_back(names.substr(start, comma - start));
        start = comma + 1;
    }
    split.offset = std::strtoll(colon + 1, nullptr, 10);
    split.endFirst = std::getenv("VORANDEL_SPLIT_READS_END_FIRST") != nullptr;
    return split;
}

const Split& split() {
    static const Split value = splitFromEnvironment();
    return value;
}

bool matches(const std::string& pattern, const char* name) {
    if (!pattern.empty() && pattern.back() == '*') {
        return std::strncmp(name, pattern.data(), pattern.size() - 1) == 0;
    }
    return pattern == name;
}

// The last path component of the file the descriptor is open on, when it is a named one;
// empty otherwise. Leaves errno as it was.
std::string splitFileOf(int descriptor) {
    if (split().offset < 0) {
        return {};
    }
    const int savedErrno = errno;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    errno = savedErrno;
    if (length <= 0) {
        return {};
    }
    path[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    const char* name = slash == nullptr ? path : slash + 1;
    for (const std::string& pattern : split().names) {
        if (matches(pattern, name)) {
            return name;
        }
    }
    return {};
}

// Whether this is the first read of `file` at the offset, when that finds the end first.
bool endsHere(const std::string& file) {
    static std::mutex mutex;
    static std::set<std::string> ended;
    const std::lock_guard<std::mutex> lock(mutex);
    return ended.insert(file).second;
}

// How much of `count` bytes from `offset` of the named file `file` the read moves.
std::size_t allowed(const std::string& file, std::size_t count, off64_t offset) {
    const off64_t at = split().offset;
    if (offset < at && offset + static_cast<off64_t>(count) > at) {
        return static_cast<std::size_t>(at - offset);
    }
    if (offset == at && count > 0 && split().endFirst && endsHere(file)) {
        return 0;
    }
    return count;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pread64(int descriptor, void* buffer, std::size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t, off64_t)>("pread64");
    const std::string file = splitFileOf(descriptor);
    return real(descriptor, buffer, file.empty() ? count : allowed(file, count, offset), offset);
}

ssize_t pread(int descriptor, void* buffer, std::size_t count, off_t offset) {
    return pread64(descriptor, buffer, count, offset);
}

ssize_t read(int descriptor, void* buffer, std::size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
    const std::string file = splitFileOf(descriptor);
    if (file.empty()) {
        return real(descriptor, buffer, count);
    }
    const off64_t offset = ::lseek64(descriptor, 0, SEEK_CUR);
    return real(descriptor, buffer, offset < 0 ? count : allowed(file, count, offset));
}

}  // extern "C"
