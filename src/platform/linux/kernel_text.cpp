// Linux: the small text files through which the kernel tells about the process (under /proc,
// and a cgroup's files), read whole and taken apart.
#include <fcntl.h>   // open
#include <unistd.h>  // read, close

#include <algorithm>  // std::min
#include <cerrno>     // errno

#include "linux_internal.h"

namespace vorandel::platform {

std::string textOf(const std::string& path) {
    // The size is checked before each read, so the text can pass this by up to 4095 bytes; what
    // lies beyond is left out without a sign to the caller.
    constexpr std::size_t MOST_BYTES = 4 * 1024 * 1024;
    std::string text;
    const int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        return text;
    }
    char piece[4096];
    while (text.size() < MOST_BYTES) {
        const ssize_t count = ::read(handle, piece, sizeof piece);
        // A signal that arrives before any byte was read must not cut the text short.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        text.append(piece, static_cast<std::size_t>(count));
    }
    ::close(handle);
    return text;
}

// The parts are views into `text`, so its characters must outlive them.
std::vector<std::string_view> partsOf(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start < text.size();) {
        // Without the min, a last part with no separator after it would give npos, and `end + 1`
        // would wrap to 0 and start over.
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::optional<std::uint64_t> numberOf(std::string_view text) {
    std::uint64_t number = 0;
    std::size_t digits = 0;
    // Stops at the first other character: "123 456" gives 123, which is how addressSpaceTaken
    // reads the first field of statm.
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        number = number * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    }
    return digits == 0 ? std::nullopt : std::optional<std::uint64_t>(number);
}

bool listsWord(std::string_view list, std::string_view word) {
    // Whole items are compared: "memory" is not found in "rw,memory2".
    for (std::string_view item : partsOf(list, ",")) {
        if (item == word) {
            return true;
        }
    }
    return false;
}

}  // namespace vorandel::platform
