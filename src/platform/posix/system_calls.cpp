// The calls that every concern of the POSIX side makes in the same way: a whole buffer
// written, whether two statuses are of one file, and the system's words for an error.
#include "platform/system_calls.h"

#include <unistd.h>  // write

#include <cerrno>   // errno
#include <cstdio>   // std::fwrite of the reason
#include <cstring>  // std::strerror

#include "posix_internal.h"

namespace vorandel::platform {

bool writeAllTo(int handle, const unsigned char* data, std::size_t size) {
    const IoResult written = repeatUntilDone(
        size, [&](std::size_t done) { return ::write(handle, data + done, size - done); });
    return !written.failed && written.count == size;
}

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

void writeSystemError(const SystemError& error) {
    if (error.known()) {
        const std::string line = "vorandel: " + error.path + ": " +
                                 (error.text.empty() ? std::strerror(error.code) : error.text) +
                                 "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

int lastSystemError() {
    return errno;
}

}  // namespace vorandel::platform
